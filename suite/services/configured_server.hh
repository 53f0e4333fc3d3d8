// A kind of service that is one embedded xrootd configured as some deployment is (with
// persist-on-close, TLS, the HTTP door, ...) and, for a proxy, the plain server it stands
// in front of (its origin). Each kind is a file of its own that sets the configuration.
#pragma once

#include "services/service.hh"
#include "services/server_faults.hh"
#include "services/xrootd_server.hh"

#include <memory>
#include <string>

namespace kest::services {

class ConfiguredServer : public Service {
public:
    // `what` names the server in the description ("xrootd with persist-on-close");
    // "{origin}" in the configuration stands for the origin's address when `withOrigin`.
    ConfiguredServer(std::string what, ServerOptions options, bool withOrigin = false);

    void start() override;
    std::string baseUrl() const override;
    std::string checkBaseUrl() const override;
    std::string description() const override;
    void stop() override;
    std::string stoppedOnExit() const override { return "the embedded " + what_; }
    Daemons daemons() const override;
    std::vector<DaemonLog> logs() const override;
    std::vector<std::uint64_t> configuredSizes() const override;
    Faults *faults() override { return faults_.get(); }
    void prepareFaults() override
    {
        options_.ownDisk = true;
        relayed_ = true;
    }

protected:
    // Makes what the configuration needs (certificates, keys) before the servers start.
    virtual void prepare(ServerOptions & /*options*/) {}
    // The scheme of the cases' URLs: "root", "roots", or "http" for the HTTP port.
    virtual std::string scheme() const { return "root"; }
    // Why its clients cannot come through kest's relay, which cuts their connections; ""
    // when they can.
    virtual std::string unrelayable() const;

private:
    std::string what_;
    ServerOptions options_;
    bool withOrigin_;
    bool relayed_ = false;
    std::unique_ptr<XrootdServer> origin_, server_;
    std::unique_ptr<Relay> relay_;
    std::unique_ptr<ServerFaults> faults_;
};

// A configured server that needs nothing made for it, only its lines of configuration.
std::unique_ptr<Service> configuredServer(const std::string &name, std::string what, std::string extraConfig,
                                          bool withOrigin = false);

} // namespace kest::services
