// An xrootd data server of our own on a free loopback port, in a private temporary
// folder, for as long as the object lives. As root the server runs as an unprivileged
// user (xrootd refuses to run as root); it is stopped, reaped and its folder removed
// when the object goes, and killed with its starter if that dies first.
#pragma once

#include "tools/process.hh"
#include "tools/temp_dir.hh"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kest {

// The user a server runs as when we are root: `name` looked up in the user database.
// Throws std::runtime_error when there is no such user.
RunAs serverUser(const std::string &name);

struct ServerOptions {
    std::string user = "nobody"; // used only when running as root
    std::string name = "kest";   // the instance name (-n)
    bool readOnly = false;       // export everything read-only
    // Room for a host whose DNS server does not answer: xrootd looks up this host's own
    // addresses as it starts, and each unanswered lookup costs the resolver's 5 s, twice.
    std::chrono::milliseconds startLimit{30000};
    // More lines of configuration, for a server configured otherwise than plain:
    // "{folder}" stands for its private folder, "{http}" for its HTTP port.
    std::string extraConfig;
    // A configuration of the operator's own, put before kest's lines, which take
    // precedence; with `withCmsd` a cmsd starts too, its manager on loopback (kest's).
    std::string baseConfig;
    bool withCmsd = false;
    bool httpPort = false; // listen on a second port too, for HTTP
    // Files to place in the private folder before the server starts, each made by the
    // function from the folder's path, and owned by the server's user.
    struct File {
        std::string name; // relative to the folder
        std::function<std::string(const std::string &folder)> content;
        mode_t mode;
    };
    std::vector<File> files;
    // NAME=VALUE settings for the daemons' environment, in place of kest's own of that
    // name; "{folder}" stands for the private folder.
    std::vector<std::string> env;
    // The export on a file system of its own, which a fault can fill: as root, a tmpfs of
    // ownDiskBytes (unmounted as the server goes); otherwise none (see ownDisk).
    bool ownDisk = false;
};

constexpr unsigned long long ownDiskBytes = 128ull << 20;

class XrootdServer {
public:
    // Starts the server and returns once it accepts connections; throws
    // std::runtime_error with the reason (and the end of its log) when it cannot.
    explicit XrootdServer(const ServerOptions &options = {});
    ~XrootdServer();

    // root://127.0.0.1:PORT/ ; a file's URL is this followed by "/" and its path.
    std::string url() const;
    // 127.0.0.1:PORT, and the HTTP port's number (0 without one).
    std::string address() const;
    int httpPort() const { return httpPort_; }
    std::string logPath() const;
    // Its daemons' logs, each named after its program with `prefix` before it
    // ("origin xrootd"): the xrootd's, and the cmsd's when it has one.
    std::vector<std::pair<std::string, std::string>> logPaths(const std::string &prefix = "") const;
    std::string dataDir() const;
    // Whether the export is on a file system of its own (ServerOptions::ownDisk).
    bool ownDisk() const { return mounted_; }
    pid_t pid() const { return process_ ? process_->pid() : -1; }
    // Its processes: the xrootd, and the cmsd when it has one.
    std::vector<pid_t> pids() const;

    // Stops the server (SIGTERM, then SIGKILL) and reaps it; the folder stays until
    // the object goes.
    void stop();
    // Kills the server at once (SIGKILL), as a crash would, and reaps it; its cmsd too.
    void kill();
    // Starts it again on the same port with the same folder and files.
    void restart();
    // Whether its xrootd runs and accepts connections (it may be paused).
    bool running() const;
    // Sends `sig` to each of its daemons (SIGSTOP, SIGCONT).
    void signalAll(int sig) const;
    // Sets the largest file its xrootd may write (RLIM_INFINITY: none); false when the
    // system refuses it.
    bool limitFileSize(unsigned long long bytes) const;

private:
    bool start(std::chrono::milliseconds limit);
    void placeFile(const ServerOptions::File &f);

    ServerOptions options_;
    std::optional<RunAs> user_;
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<Process> process_, cmsd_;
    int port_ = 0, httpPort_ = 0, cmsPort_ = 0;
    bool mounted_ = false;
};

// The lines of a daemon's log that say why it did not start (errors, missing files,
// refusals), without their time stamps, on one line; "" when none does.
std::string startFailure(const std::string &logPath);

} // namespace kest
