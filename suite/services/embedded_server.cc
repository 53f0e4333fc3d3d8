// One xrootd data server of kest's own, on a free loopback port in a private folder.
#include "services/service.hh"

#include "services/server_faults.hh"
#include "services/xrootd_server.hh"

namespace kest::services {

namespace {

// prepareFaults, if wanted, sets what start then reads; start builds the server, the optional
// relay in front of it and the faults over both. Clients get the relay's URL when there is one.
class EmbeddedServer : public Service {
public:
    void start() override
    {
        try {
            server_ = std::make_unique<XrootdServer>(options_);
            // The relay needs the address of a server that already exists; the faults then take
            // the relay's pointer, null when none was asked for.
            if (relayed_) relay_ = std::make_unique<Relay>(server_->address());
            faults_ = std::make_unique<ServerFaults>(*server_, nullptr, relay_.get());
        } catch (const std::runtime_error &e) {
            throw ServiceError(e.what());
        }
    }
    std::string baseUrl() const override { return relay_ ? relayedUrl(*relay_) : server_->url() + "/"; }
    // kest's own requests go to the server itself, past the relay's faults.
    std::string checkBaseUrl() const override { return server_->url() + "/"; }
    std::string description() const override
    {
        if (!server_) return "embedded xrootd";
        return "embedded xrootd at " + server_->url() + (relay_ ? " through kest's relay at " + relay_->address() : "");
    }
    void stop() override
    {
        // Reverse of the order in start: the faults hold pointers into the other two, and the
        // relay leads to the server.
        faults_.reset();
        relay_.reset();
        server_.reset();
    }
    Faults *faults() override { return faults_.get(); }
    void prepareFaults() override
    {
        // Only start reads these two settings, so a call after it changes nothing in the running
        // server.
        options_.ownDisk = true;
        relayed_ = true;
    }
    std::string stoppedOnExit() const override { return "the embedded server"; }
    // One process and an empty map of data servers, since there is no cluster behind it.
    Daemons daemons() const override { return {{server_->pid()}, server_->logPath(), {}}; }
    std::vector<DaemonLog> logs() const override { return daemonLogs(server_->logPaths()); }

private:
    ServerOptions options_;
    bool relayed_ = false;
    // Members are destroyed from the last up, which keeps the order of stop.
    std::unique_ptr<XrootdServer> server_;
    std::unique_ptr<Relay> relay_;
    std::unique_ptr<ServerFaults> faults_;
};

std::unique_ptr<Service> make() { return std::make_unique<EmbeddedServer>(); }

const RegisterKind registered({
    "plain", "one xrootd data server", 10, make});

} // namespace

} // namespace kest::services
