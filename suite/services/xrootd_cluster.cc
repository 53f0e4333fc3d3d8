// The embedded cluster of kest: a manager and two data servers on loopback.
#include "services/xrootd_cluster.hh"

#include "services/daemon.hh"
#include "services/xrootd_server.hh"
#include "tools/children.hh"
#include "tools/remote.hh"
#include "tools/url.hh"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kest {

namespace fs = std::filesystem;

XrootdCluster::XrootdCluster(const ClusterOptions &options)
{
    std::optional<RunAs> user;
    if (geteuid() == 0) user = serverUser(options.user);
    user_ = user;
    userName_ = options.user;
    startLimit_ = options.startLimit;
    dir_ = serverFolder("kest-cluster", {"ds1/data", "ds2/data", "admin", "log", "run"}, user);
    auto deadline = std::chrono::steady_clock::now() + options.startLimit;
    // A port that is free when we look may be taken before a daemon binds it: then that
    // daemon ends at once, and all start again on other ports.
    for (int attempt = 1;; ++attempt) {
        managerPort_ = freeLoopbackPort();
        cmsPort_ = freeLoopbackPort();
        dataPorts_ = {freeLoopbackPort(), freeLoopbackPort()};
        std::string config = dir_->path() + "/cluster.cfg";
        config_ = config;
        writeConfig(config, configText());
        try {
            startDaemons(config, user, options.user, deadline);
            break;
        } catch (const std::runtime_error &) {
            if (attempt == 3 || !anyEnded()) throw;
            stop();
            // The next daemons make their admin sockets anew: none of these may be taken for them.
            for (const char *name : {"mgr", "ds1", "ds2"}) {
                std::error_code ignored;
                fs::remove_all(dir_->path() + "/admin/" + name, ignored);
            }
        }
    }
    waitForLogins(deadline);
}

// One configuration for all six daemons; each picks its part by instance name. The
// manager answers lookups for new files after 1 s instead of the default 5 s, serves its
// clients while one data server is there (the other killed by a fault), and drops one that
// went away after 10 s instead of 10 minutes, during which a new file whose name it held
// waits for it.
std::string XrootdCluster::configText() const
{
    const std::string &dir = dir_->path();
    return commonConfig(dir) + "all.export /\n" + "all.manager 127.0.0.1:" + std::to_string(cmsPort_) +
           "\n"
           "if named mgr\n"
           "  all.role manager\n"
           "  xrd.port " + std::to_string(managerPort_) + " if exec xrootd\n"
           "  xrd.port " + std::to_string(cmsPort_) + " if exec cmsd\n"
           "  cms.delay lookup 1 qdl 1 servers 1 startup 1 service 1 suspend 1 drop 10\n"
           "else if named ds1\n"
           "  all.role server\n"
           "  xrd.port " + std::to_string(dataPorts_[0]) + " if exec xrootd\n"
           "  oss.localroot " + dir + "/ds1/data\n"
           "else if named ds2\n"
           "  all.role server\n"
           "  xrd.port " + std::to_string(dataPorts_[1]) + " if exec xrootd\n"
           "  oss.localroot " + dir + "/ds2/data\n"
           "fi\n";
}

bool XrootdCluster::anyEnded() const
{
    for (const auto &p : processes_)
        if (p && p->ended()) return true;
    return false;
}

void XrootdCluster::startDaemons(const std::string &config, const std::optional<RunAs> &user,
                                 const std::string &userName, std::chrono::steady_clock::time_point deadline)
{
    const std::string xrootd = serverProgram("xrootd"), cmsd = serverProgram("cmsd"), &dir = dir_->path();
    auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    // The cmsds come first, the manager's listening, because an xrootd that finds no
    // cmsd at its start takes it for dysfunctional and only asks again much later.
    for (const char *name : {"mgr", "ds1", "ds2"}) {
        processes_.push_back(startDaemon(cmsd, config, name, dir, user, userName));
        if (processes_.size() == 1 && !waitForPort(cmsPort_, left(), processes_.back().get()))
            throw std::runtime_error("the embedded cluster's manager did not start (" + logTails() + ")");
    }
    // A data server's xrootd finds its cmsd through the socket the cmsd makes in the admin
    // folder; an xrootd that starts before that socket exists looks again only 10 s later.
    for (const char *name : {"ds1", "ds2"}) waitForAdminSocket(name, deadline);
    for (const char *name : {"mgr", "ds1", "ds2"})
        processes_.push_back(startDaemon(xrootd, config, name, dir, user, userName));
    for (int port : {managerPort_, dataPorts_[0], dataPorts_[1]})
        if (!waitForPort(port, left(), nullptr) || anyEnded())
            throw std::runtime_error("the embedded cluster did not start (" + logTails() + ")");
}

void XrootdCluster::waitForAdminSocket(const std::string &name, std::chrono::steady_clock::time_point deadline)
{
    const std::string socket = dir_->path() + "/admin/" + name + "/.olb/olbd.admin";
    while (access(socket.c_str(), F_OK) != 0) {
        if (anyEnded() || std::chrono::steady_clock::now() >= deadline || withoutGrace())
            throw std::runtime_error("the cmsd of " + name + " made no admin socket (" + logTails() + ")");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Each data server holds a marker that only a stat through the manager can find once
// that data server has logged in.
void XrootdCluster::waitForLogins(std::chrono::steady_clock::time_point deadline)
{
    for (std::size_t i = 0; i < dataPorts_.size(); ++i) {
        writeRemote("root://127.0.0.1:" + std::to_string(dataPorts_[i]) + "//.kest-ready-ds" + std::to_string(i + 1),
                    "ready");
        waitForLogin(i, deadline);
    }
}

void XrootdCluster::waitForLogin(std::size_t i, std::chrono::steady_clock::time_point deadline)
{
    const std::string marker = "/.kest-ready-ds" + std::to_string(i + 1);
    for (;;) {
        // A manager asked before its data servers logged in tells the client to wait;
        // short attempts ask again instead of waiting that out.
        try {
            if (remoteSize(url() + marker, 1)) return;
        } catch (const RemoteError &) {
            // not logged in yet
        }
        if (anyEnded() || std::chrono::steady_clock::now() >= deadline || withoutGrace())
            throw std::runtime_error("the data servers of the embedded cluster did not log in to its manager (" +
                                     logTails() + ")");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void XrootdCluster::killDataServer(std::size_t i)
{
    for (std::size_t at : {1 + i, 4 + i})
        if (auto &p = processes_.at(at)) {
            ::kill(p->pid(), SIGKILL);
            p->stop(std::chrono::milliseconds(3000)); // reaps it
            p.reset();
        }
}

void XrootdCluster::restartDataServer(std::size_t i)
{
    killDataServer(i); // what is left of it
    const std::string name = "ds" + std::to_string(i + 1);
    const auto deadline = std::chrono::steady_clock::now() + startLimit_;
    // Its cmsd before its xrootd, which finds it through the admin socket (see startDaemons).
    std::error_code ignored;
    fs::remove(dir_->path() + "/admin/" + name + "/.olb/olbd.admin", ignored);
    processes_.at(1 + i) = startDaemon(serverProgram("cmsd"), config_, name, dir_->path(), user_, userName_);
    waitForAdminSocket(name, deadline);
    processes_.at(4 + i) = startDaemon(serverProgram("xrootd"), config_, name, dir_->path(), user_, userName_);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!waitForPort(dataPorts_.at(i), left, processes_.at(4 + i).get()) || anyEnded())
        throw std::runtime_error("the embedded cluster's " + name + " did not start again (" + logTails() + ")");
    waitForLogin(i, deadline);
}

bool XrootdCluster::dataServerRunning(std::size_t i) const
{
    const auto &p = processes_.at(4 + i);
    return p && !p->ended() && waitForPort(dataPorts_.at(i), std::chrono::milliseconds(1000), p.get());
}

void XrootdCluster::signalDataServer(std::size_t i, int sig) const
{
    for (std::size_t at : {1 + i, 4 + i})
        if (const auto &p = processes_.at(at)) ::kill(p->pid(), sig);
}

std::string XrootdCluster::dataDir(std::size_t i) const { return dir_->path() + "/ds" + std::to_string(i + 1) + "/data"; }

XrootdCluster::~XrootdCluster() { stop(); }

void XrootdCluster::stop()
{
    // Ask all at once, then reap each: the cluster stops in one grace period.
    for (auto &p : processes_)
        if (p && p->running()) kill(p->pid(), SIGTERM);
    for (auto &p : processes_)
        if (p) p->stop(std::chrono::milliseconds(3000));
    processes_.clear();
}

std::string XrootdCluster::url() const { return "root://127.0.0.1:" + std::to_string(managerPort_) + "/"; }

std::string XrootdCluster::dataServerAt(const std::string &address) const
{
    if (const std::optional<std::string> port = splitUrl(address).port)
        for (std::size_t i = 0; i < dataPorts_.size(); ++i)
            if (*port == std::to_string(dataPorts_[i])) return "ds" + std::to_string(i + 1);
    return address;
}

std::vector<std::string> XrootdCluster::dataServerUrls() const
{
    std::vector<std::string> urls;
    for (int port : dataPorts_) urls.push_back("root://127.0.0.1:" + std::to_string(port) + "/");
    return urls;
}

std::string XrootdCluster::logPath() const { return dir_->path() + "/log/mgr/xrootd.log"; }

std::vector<std::pair<std::string, std::string>> XrootdCluster::logPaths() const
{
    std::vector<std::pair<std::string, std::string>> all;
    for (const char *name : {"mgr", "ds1", "ds2"})
        for (const char *daemon : {"xrootd", "cmsd"})
            all.emplace_back(std::string(name == std::string("mgr") ? "manager" : name) + " " + daemon,
                             dir_->path() + "/log/" + name + "/" + daemon + ".log");
    return all;
}

std::vector<pid_t> XrootdCluster::pids() const
{
    std::vector<pid_t> all;
    for (const auto &p : processes_)
        if (p) all.push_back(p->pid());
    return all;
}

std::string XrootdCluster::logTails() const
{
    std::string tails;
    for (const char *name : {"mgr", "ds1", "ds2"})
        for (const char *daemon : {"xrootd", "cmsd"}) {
            std::string tail = logEnd(dir_->path() + "/log/" + name + "/" + daemon + ".log", 1);
            if (!tail.empty()) tails += std::string(tails.empty() ? "" : "; ") + name + " " + daemon + ": " + tail;
        }
    return tails.empty() ? "no logs" : "logs end with: " + tails;
}

} // namespace kest
