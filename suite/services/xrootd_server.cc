// The embedded servers of kest: one xrootd of its own (XrootdServer), configured as plain
// or otherwise.
#include "services/xrootd_server.hh"

#include "services/daemon.hh"
#include "tools/handshake.hh"
#include "tools/safe_file.hh"
#include "tools/text.hh"

#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace kest {

namespace fs = std::filesystem;

RunAs serverUser(const std::string &name)
{
    passwd *pw = getpwnam(name.c_str());
    if (!pw) throw std::runtime_error("there is no user '" + name + "' to run the server as (choose another user)");
    if (pw->pw_uid == 0) throw std::runtime_error("the server user '" + name + "' is root: choose an unprivileged user");
    return RunAs{pw->pw_uid, pw->pw_gid};
}

XrootdServer::XrootdServer(const ServerOptions &options) : options_(options)
{
    if (geteuid() == 0) user_ = serverUser(options.user);
    dir_ = serverFolder("kest-server", {"data", "admin", "log", "run"}, user_);
    if (options.ownDisk && user_) {
        // Private (nosuid, nodev, no execution), the server user's alone.
        const std::string how = "size=" + std::to_string(ownDiskBytes) + ",mode=0700,uid=" + std::to_string(user_->uid) +
                                ",gid=" + std::to_string(user_->gid);
        mounted_ = mount("kest-export", dataDir().c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, how.c_str()) == 0;
    }

    // A port that is free when we look may be taken before the server binds it:
    // then the server ends at once and another port is tried.
    for (const ServerOptions::File &f : options.files) placeFile(f);
    std::string lastError, reason;
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = freeLoopbackPort();
        if (options.httpPort) httpPort_ = freeLoopbackPort();
        if (options.withCmsd) cmsPort_ = freeLoopbackPort();
        if (start(options.startLimit)) return;
        lastError = logEnd(logPath(), 5);
        reason = startFailure(logPath());
        bool ended = process_->ended();
        stop();
        // Only a server that ended for want of its port is tried again, on another.
        if (!ended || !reason.empty()) break;
    }
    if (!options.baseConfig.empty() && !reason.empty())
        throw std::runtime_error("xrootd refused the configuration: " + reason);
    throw std::runtime_error("the xrootd server did not start (its log ends with: " + lastError + ")");
}

// A file of the server's own in its folder, made before it starts.
void XrootdServer::placeFile(const ServerOptions::File &f)
{
    const std::string path = dir_->path() + "/" + f.name;
    fs::create_directories(fs::path(path).parent_path());
    if (std::string why = writeFile(path, f.content(dir_->path()), f.mode); !why.empty())
        throw std::runtime_error("cannot write " + path + ": " + why);
    if (user_)
        for (fs::path p = path; p != fs::path(dir_->path()); p = p.parent_path())
            if (chown(p.c_str(), user_->uid, user_->gid) != 0)
                throw std::runtime_error("cannot hand " + p.string() + " to the server user: " + std::strerror(errno));
}

bool XrootdServer::start(std::chrono::milliseconds limit)
{
    const std::string &dir = dir_->path();
    const std::string extra =
        replaceAll(replaceAll(options_.extraConfig, "{folder}", dir), "{http}", std::to_string(httpPort_));
    std::string config = dir + "/xrootd.cfg";
    std::string ports = "xrd.port " + std::to_string(port_) + "\n";
    if (cmsPort_) // the cmsd's manager is on loopback: a test server never joins a real cluster
        ports = "xrd.port " + std::to_string(port_) + " if exec xrootd\nxrd.port " + std::to_string(cmsPort_) +
                " if exec cmsd\nall.manager 127.0.0.1:" + std::to_string(cmsPort_) + "\n";
    writeConfig(config, options_.baseConfig + (options_.baseConfig.empty() ? "" : "\n") + ports + commonConfig(dir) +
                            (options_.readOnly ? "all.export / r/o\n" : "all.export /\n") + "oss.localroot " + dir +
                            "/data\n" + extra);
    std::vector<std::string> env;
    for (const std::string &setting : options_.env) env.push_back(replaceAll(setting, "{folder}", dir));
    if (cmsPort_) cmsd_ = startDaemon(serverProgram("cmsd"), config, options_.name, dir, user_, options_.user, env);
    process_ = startDaemon(serverProgram("xrootd"), config, options_.name, dir, user_, options_.user, env);
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    // Ready once it answers the protocol's greeting: an xrootd may bind its port and still
    // fail its initialisation.
    return waitForPort(port_, left(), process_.get()) &&
           (httpPort_ == 0 || waitForPort(httpPort_, left(), process_.get())) &&
           greetXrootd("127.0.0.1", port_, std::max(left(), std::chrono::milliseconds(100))).problem.empty() &&
           !process_->ended();
}

XrootdServer::~XrootdServer()
{
    stop();
    if (mounted_) umount2(dataDir().c_str(), MNT_DETACH); // before the folder goes
}

void XrootdServer::stop()
{
    if (process_) process_->stop(std::chrono::milliseconds(3000));
    if (cmsd_) cmsd_->stop(std::chrono::milliseconds(3000));
    process_.reset();
    cmsd_.reset();
}

std::vector<pid_t> XrootdServer::pids() const
{
    std::vector<pid_t> all;
    for (const auto *p : {process_.get(), cmsd_.get()})
        if (p) all.push_back(p->pid());
    return all;
}

void XrootdServer::kill()
{
    for (auto *p : {&process_, &cmsd_})
        if (*p) {
            ::kill((*p)->pid(), SIGKILL);
            (*p)->stop(std::chrono::milliseconds(3000)); // reaps it
            p->reset();
        }
}

bool XrootdServer::running() const
{
    return process_ && !process_->ended() && ::kill(process_->pid(), 0) == 0 &&
           waitForPort(port_, std::chrono::milliseconds(1000), process_.get());
}

void XrootdServer::signalAll(int sig) const
{
    for (pid_t pid : pids()) ::kill(pid, sig);
}

bool XrootdServer::limitFileSize(unsigned long long bytes) const
{
    if (!process_) return false;
    const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    rlimit now{};
    // Raising it back needs the old hard limit to allow it: only the soft limit moves.
    if (prlimit(process_->pid(), RLIMIT_FSIZE, nullptr, &now) != 0) return false;
    const rlimit soft{std::min<rlim_t>(limit.rlim_cur, now.rlim_max), now.rlim_max};
    return prlimit(process_->pid(), RLIMIT_FSIZE, &soft, nullptr) == 0;
}

void XrootdServer::restart()
{
    stop();
    // The port was ours a moment ago; the server sets SO_REUSEADDR, so it binds it again.
    // Under a heavy load a start may miss its check once: it is tried a second time.
    for (int attempt = 1; !start(options_.startLimit); ++attempt) {
        std::string log = logEnd(logPath(), 5);
        stop();
        if (attempt == 2)
            throw std::runtime_error("the xrootd server did not start again on port " + std::to_string(port_) +
                                     " (its log ends with: " + log + ")");
    }
}

std::string XrootdServer::url() const { return "root://" + address() + "/"; }

std::string XrootdServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

// xrootd puts its log in a folder named after the instance, beside the path given.
std::string XrootdServer::logPath() const { return dir_->path() + "/log/" + options_.name + "/xrootd.log"; }

std::vector<std::pair<std::string, std::string>> XrootdServer::logPaths(const std::string &prefix) const
{
    std::vector<std::pair<std::string, std::string>> all{{prefix + "xrootd", logPath()}};
    if (cmsPort_) all.emplace_back(prefix + "cmsd", dir_->path() + "/log/" + options_.name + "/cmsd.log");
    return all;
}

std::string XrootdServer::dataDir() const { return dir_->path() + "/data"; }

} // namespace kest
