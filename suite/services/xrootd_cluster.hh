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

private:
    std::string configText() const;
    bool anyEnded() const;
    void startDaemons(const std::string &config, const std::optional<RunAs> &user, const std::string &userName,
                      std::chrono::steady_clock::time_point deadline);
    void waitForLogins(std::chrono::steady_clock::time_point deadline);
    std::string logTails() const;

    std::unique_ptr<TempDir> dir_;
    std::vector<std::unique_ptr<Process>> processes_;
    int managerPort_ = 0, cmsPort_ = 0;
    std::vector<int> dataPorts_;
};

} // namespace kest
