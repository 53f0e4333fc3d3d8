// An xrootd of kest's own started with the operator's configuration file, to try the
// configuration before it is deployed. kest's lines for the port, the exported folder,
// the admin and pid paths come after the file's and take precedence, as do the log and
// the user the server runs as (on its command line). A file that gives the role `server`
// also gets its cmsd, whose manager is kept on loopback. What would reach beyond this
// host (managers, other roles, xrd.allow, ports of its own) is left out before the file
// is used (confine.hh), and the operator is told so once: a server being tried never
// joins a real cluster and accepts only this host.
#include "services/confine.hh"
#include "services/services.hh"

#include "tools/text.hh"
#include "tools/url.hh"
#include "services/xrootd_server.hh"

#include <fstream>
#include <sstream>

namespace kest::services {

namespace {

class OperatorConfig : public Service {
public:
    explicit OperatorConfig(std::string path) : path_(std::move(path)) {}

    void start() override
    {
        std::ifstream in(path_);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) throw ServiceError("cannot read the server configuration " + shownWord(path_));
        ConfinedConfig confined = confineConfig(text.str());
        changes_ = confined.changes;
        configuredSizes_ = services::configuredSizes(confined.text);
        ServerOptions options;
        options.name = "site";
        options.baseConfig = confined.text;
        options.withCmsd = confined.dataServer;
        try {
            server_ = std::make_unique<XrootdServer>(options);
        } catch (const std::runtime_error &e) {
            std::string why = e.what();
            const std::string refused = "xrootd refused the configuration";
            if (why.rfind(refused, 0) == 0) why.insert(refused.size(), " " + shownWord(path_));
            else why += " (with " + shownWord(path_) + ")";
            throw ServiceError(why);
        }
    }
    std::vector<std::string> preflight(std::uint16_t) override
    {
        if (changes_.empty()) return {};
        std::string note = "tried " + shownWord(path_) + " with the server kept on this host: ";
        for (std::size_t i = 0; i < changes_.size(); ++i) note += (i ? "; " : "") + changes_[i];
        return {oneLine(note)};
    }
    std::string baseUrl() const override { return server_->url() + "/"; }
    std::string description() const override
    {
        return server_ ? "xrootd with " + shownWord(path_) + " at " + server_->url() : "xrootd with " + shownWord(path_);
    }
    void stop() override { server_.reset(); }
    std::string stoppedOnExit() const override { return "the server of " + shownWord(path_); }
    Daemons daemons() const override { return {server_->pids(), server_->logPath(), {}}; }
    std::vector<DaemonLog> logs() const override { return daemonLogs(server_->logPaths()); }
    std::vector<std::uint64_t> configuredSizes() const override { return configuredSizes_; }

private:
    std::string path_;
    std::vector<std::string> changes_;
    std::vector<std::uint64_t> configuredSizes_;
    std::unique_ptr<XrootdServer> server_;
};

} // namespace

std::unique_ptr<Service> operatorConfig(const std::string &path) { return std::make_unique<OperatorConfig>(path); }

} // namespace kest::services
