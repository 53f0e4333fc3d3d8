// A cluster of kest's own on loopback: a manager (redirector) and two data servers.
#include "services/service.hh"

#include "services/server_faults.hh"
#include "services/xrootd_cluster.hh"
#include "tools/remote.hh"

namespace kest::services {

namespace {

// start builds the cluster and then the faults that act on it, and stop takes both down. The URL,
// holder, logs and daemons are read through cluster_ unchecked, so they need a start that
// succeeded; description and faults also work without one.
class EmbeddedCluster : public Service {
public:
    void start() override
    {
        try {
            // The cluster comes first because the faults are built on a reference to it. A
            // runtime_error from either constructor leaves as a ServiceError with the same text.
            cluster_ = std::make_unique<XrootdCluster>();
            faults_ = std::make_unique<ClusterFaults>(*cluster_);
        } catch (const std::runtime_error &e) {
            throw ServiceError(e.what());
        }
    }
    std::string baseUrl() const override { return cluster_->url() + "/"; }
    std::string description() const override
    {
        return cluster_ ? "embedded cluster: manager at " + cluster_->url() + ", data servers ds1 and ds2"
                        : "embedded cluster";
    }
    std::string holder(const std::string &fileUrl, std::uint16_t requestSeconds) const override
    {
        // Names keep the order of the located addresses: two addresses give two names with one
        // comma between, none gives "".
        std::string names;
        for (const auto &address : locateRemote(fileUrl, requestSeconds))
            names += (names.empty() ? "" : ",") + cluster_->dataServerAt(address);
        return names;
    }
    // Each new file waits for the manager's lookup delay: all cases at once overlap the waits.
    unsigned preferredJobs(std::size_t cases) const override { return static_cast<unsigned>(cases); }
    void stop() override
    {
        // Faults go before the cluster they refer to.
        faults_.reset();
        cluster_.reset();
    }
    Faults *faults() override { return faults_.get(); }
    std::string stoppedOnExit() const override { return "the embedded cluster"; }
    std::vector<DaemonLog> logs() const override { return daemonLogs(cluster_->logPaths()); }
    Daemons daemons() const override
    {
        Daemons d{cluster_->pids(), cluster_->logPath(), {}};
        const auto urls = cluster_->dataServerUrls();
        // Names follow the position in the list: urls[0] becomes ds1, urls[1] ds2.
        for (std::size_t i = 0; i < urls.size(); ++i) d.dataServers["ds" + std::to_string(i + 1)] = urls[i];
        return d;
    }

private:
    // Declared before faults_, so destroyed after it even when stop was not called.
    std::unique_ptr<XrootdCluster> cluster_;
    std::unique_ptr<ClusterFaults> faults_;
};

std::unique_ptr<Service> make() { return std::make_unique<EmbeddedCluster>(); }

const RegisterKind registered({
    "cluster", "a manager (redirector) and two data servers, each an xrootd with its cmsd", 70, make});

} // namespace

} // namespace kest::services
