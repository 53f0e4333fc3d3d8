// A cluster of our own on loopback: a manager (redirector) and two data servers, each
// an xrootd with its cmsd, in one private temporary folder. Stopped, reaped and removed
// with the object, like XrootdServer.
#pragma once

#include "tools/process.hh"
#include "tools/temp_dir.hh"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kest {

struct ClusterOptions {
    std::string user = "nobody"; // used only when running as root
    std::chrono::milliseconds startLimit{30000};
};

// A cluster of our own on loopback: a manager (redirector) and two data servers, each
// an xrootd with its cmsd, in one private temporary folder. It is ready when both data
// servers have logged in to the manager, as shown by a real request through the
// manager: a stat of a file that only that data server holds. Stopped, reaped and
// removed with the object, like XrootdServer.
class XrootdCluster {
public:
    explicit XrootdCluster(const ClusterOptions &options = {});
    ~XrootdCluster();

    // The manager's URL, root://127.0.0.1:PORT/ : what clients use.
    std::string url() const;
    // "ds1" or "ds2" for the address of a data server as the client library gives it
    // ("[::127.0.0.1]:PORT" or "127.0.0.1:PORT"); the address itself for any other.
    std::string dataServerAt(const std::string &address) const;
    // The data servers' own URLs, to reach them without the manager.
    std::vector<std::string> dataServerUrls() const;
    // The manager's xrootd log.
    std::string logPath() const;
    // Every daemon's log by name: "manager xrootd", "manager cmsd", "ds1 xrootd", ...
    std::vector<std::pair<std::string, std::string>> logPaths() const;
    std::vector<pid_t> pids() const;
    void stop();

    // Data server `i` (0 for ds1, 1 for ds2), for the faults kest makes to it: killed as a
    // crash would (its xrootd and its cmsd, SIGKILL, reaped); started again on the same
    // ports and folder, ready once the manager finds a file it holds; whether it runs and
    // accepts connections; each of its daemons sent `sig`; its export.
    void killDataServer(std::size_t i);
    void restartDataServer(std::size_t i);
    bool dataServerRunning(std::size_t i) const;
    void signalDataServer(std::size_t i, int sig) const;
    std::string dataDir(std::size_t i) const;
    std::size_t dataServers() const { return dataPorts_.size(); }

private:
    std::string configText() const;
    bool anyEnded() const;
    void startDaemons(const std::string &config, const std::optional<RunAs> &user, const std::string &userName,
                      std::chrono::steady_clock::time_point deadline);
    void waitForLogins(std::chrono::steady_clock::time_point deadline);
    std::string logTails() const;

    // Waits until the manager finds data server `i`'s marker file.
    void waitForLogin(std::size_t i, std::chrono::steady_clock::time_point deadline);
    void waitForAdminSocket(const std::string &name, std::chrono::steady_clock::time_point deadline);

    std::unique_ptr<TempDir> dir_;
    std::string config_;
    std::optional<RunAs> user_;
    std::string userName_;
    std::chrono::milliseconds startLimit_;
    // The cmsds of the manager, ds1 and ds2, then their xrootds; none for a data server
    // killed by a fault until it starts again.
    std::vector<std::unique_ptr<Process>> processes_;
    int managerPort_ = 0, cmsPort_ = 0;
    std::vector<int> dataPorts_;
};

} // namespace kest
