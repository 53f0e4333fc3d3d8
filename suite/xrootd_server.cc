#include "xrootd_server.hh"

#include "handshake.hh"
#include "remote.hh"
#include "text.hh"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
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

namespace {

// Whether nothing listens on 127.0.0.1:port now (a bind to it works).
bool portFree(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error(std::string("cannot open a socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool free = bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(s);
    return free;
}

// The lowest port the kernel hands out for outgoing connections (32768 by default).
int ephemeralStart()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 32768;
    range >> low;
    return low;
}

} // namespace

int freeLoopbackPort()
{
    // Below the ports the kernel gives outgoing connections, so that no client connection
    // of another process takes it before the server binds it; picked at random, so that
    // runs at the same time rarely try the same one.
    thread_local std::mt19937 pick(std::random_device{}());
    const int high = std::min(ephemeralStart(), 65536) - 1, low = std::max(1024, high - 12000);
    std::uniform_int_distribution<int> port(low, high);
    for (int attempt = 0; attempt < 200; ++attempt)
        if (int p = port(pick); portFree(p)) return p;
    throw std::runtime_error("cannot find a free loopback port from " + std::to_string(low) + " to " +
                             std::to_string(high));
}

bool waitForPort(int port, std::chrono::milliseconds limit, const Process *server)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (server && server->ended()) return false;
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        bool up = connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        close(s);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

std::string tailOfFile(const std::string &path, int lines)
{
    std::ifstream in(path);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    std::ostringstream out;
    for (std::size_t i = all.size() > static_cast<std::size_t>(lines) ? all.size() - lines : 0; i < all.size(); ++i)
        out << all[i] << "\n";
    return out.str();
}

namespace {

std::string serverProgram(const char *name)
{
    std::string path = findInPath(name);
    if (path.empty())
        throw std::runtime_error(std::string("cannot find the ") + name +
                                 " server program in PATH (install Debian's xrootd-server)");
    return path;
}

// A private folder with these subfolders; as root, all of it belongs to the server user
// alone (mode 0700), so the server can use it and nobody else can look in.
// The last lines of a daemon's log, on one line, escaped: for a message to the operator.
std::string logEnd(const std::string &path, int lines)
{
    std::string text = tailOfFile(path, lines), out;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        out += (out.empty() ? "" : " | ") + oneLine(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The folders of a daemon are named in its configuration, whose words are separated by
// blanks and where '$' starts a variable: a temporary folder whose path holds either
// cannot be named there.
void checkTempDirForConfig()
{
    const char *base = std::getenv("TMPDIR");
    std::string dir = base && *base ? base : "/tmp";
    for (unsigned char c : dir)
        if (c <= ' ' || c == '$' || c == 0x7f)
            throw std::runtime_error("TMPDIR (" + oneLine(dir) +
                                     ") holds a blank, a control character or '$', which an xrootd configuration "
                                     "cannot name: set TMPDIR to a folder whose path has none, such as /tmp");
}

std::unique_ptr<TempDir> serverFolder(const char *prefix, const std::vector<std::string> &subs,
                                      const std::optional<RunAs> &user)
{
    checkTempDirForConfig();
    auto dir = std::make_unique<TempDir>(prefix);
    std::vector<std::string> all = {""};
    for (const auto &sub : subs) {
        fs::create_directories(dir->path() + "/" + sub);
        for (std::string part = sub;; part = part.substr(0, part.rfind('/'))) {
            all.push_back("/" + part);
            if (part.find('/') == std::string::npos) break;
        }
    }
    if (user)
        for (const auto &sub : all)
            if (chown((dir->path() + sub).c_str(), user->uid, user->gid) != 0)
                throw std::runtime_error("cannot hand " + dir->path() + sub +
                                         " to the server user: " + std::strerror(errno));
    return dir;
}

void writeConfig(const std::string &path, const std::string &text)
{
    std::ofstream cfg(path, std::ios::trunc);
    cfg << text;
    if (!cfg) throw std::runtime_error("cannot write the server configuration " + path);
    cfg.close();
    chmod(path.c_str(), 0644);
}

// Starts one daemon (xrootd or cmsd) of instance `name` with its log and pid file in
// the folder: xrootd puts the log in a subfolder named after the instance, and the pid
// file (-s) also decides where the daemon writes its environment file.
std::unique_ptr<Process> startDaemon(const std::string &program, const std::string &config, const std::string &name,
                                     const std::string &dir, const std::optional<RunAs> &user,
                                     const std::string &userName)
{
    std::string daemon = program.substr(program.rfind('/') + 1);
    Command cmd;
    cmd.program = program;
    // IPv4 only: on loopback a cluster's nodes then see each other as 127.0.0.1, named in
    // /etc/hosts, rather than as mapped IPv6 addresses that need DNS.
    cmd.args = {daemon, "-I", "v4", "-c", config, "-n", name, "-l", dir + "/log/" + daemon + ".log",
                "-s", dir + "/run/" + daemon + "-" + name + ".pid"};
    cmd.env = environmentWith({});
    cmd.workdir = dir;
    cmd.runAs = user;
    cmd.capture = false;
    try {
        return std::make_unique<Process>(cmd);
    } catch (const std::runtime_error &e) {
        if (user)
            throw std::runtime_error(std::string(e.what()) + ": the server user '" + userName + "' cannot reach " +
                                     dir + "; set TMPDIR to a folder that others may traverse, such as /tmp");
        throw;
    }
}

// Everything a daemon writes stays in its folder (the defaults are in /tmp).
std::string commonConfig(const std::string &dir)
{
    return "xrd.allow host localhost\n"
           "all.adminpath " + dir + "/admin\n"
           "all.pidpath " + dir + "/run\n";
}

} // namespace

XrootdServer::XrootdServer(const ServerOptions &options) : options_(options)
{
    if (geteuid() == 0) user_ = serverUser(options.user);
    dir_ = serverFolder("kest-server", {"data", "admin", "log", "run"}, user_);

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
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << f.content(dir_->path());
        if (!out) throw std::runtime_error("cannot write " + path);
    }
    chmod(path.c_str(), f.mode);
    if (user_)
        for (fs::path p = path; p != fs::path(dir_->path()); p = p.parent_path())
            if (chown(p.c_str(), user_->uid, user_->gid) != 0)
                throw std::runtime_error("cannot hand " + p.string() + " to the server user: " + std::strerror(errno));
}

bool XrootdServer::start(std::chrono::milliseconds limit)
{
    const std::string &dir = dir_->path();
    std::string extra = options_.extraConfig;
    for (auto [mark, value] : {std::pair<std::string, std::string>{"{folder}", dir}, {"{http}", std::to_string(httpPort_)}})
        for (std::size_t at; (at = extra.find(mark)) != std::string::npos;) extra.replace(at, mark.size(), value);
    std::string config = dir + "/xrootd.cfg";
    std::string ports = "xrd.port " + std::to_string(port_) + "\n";
    if (cmsPort_) // the cmsd's manager is on loopback: a test server never joins a real cluster
        ports = "xrd.port " + std::to_string(port_) + " if exec xrootd\nxrd.port " + std::to_string(cmsPort_) +
                " if exec cmsd\nall.manager 127.0.0.1:" + std::to_string(cmsPort_) + "\n";
    writeConfig(config, options_.baseConfig + (options_.baseConfig.empty() ? "" : "\n") + ports + commonConfig(dir) +
                            (options_.readOnly ? "all.export / r/o\n" : "all.export /\n") + "oss.localroot " + dir +
                            "/data\n" + extra);
    if (cmsPort_) cmsd_ = startDaemon(serverProgram("cmsd"), config, options_.name, dir, user_, options_.user);
    process_ = startDaemon(serverProgram("xrootd"), config, options_.name, dir, user_, options_.user);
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

XrootdServer::~XrootdServer() { stop(); }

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

std::string startFailure(const std::string &logPath)
{
    static const std::regex telling("[Uu]nable|[Ii]nvalid|[Ee]rror|not found|No such|[Mm]issing|[Rr]efus|[Dd]enied|"
                                    "[Uu]nknown|not allowed|[Ff]ailed to");
    static const std::regex stamp(R"(^\d{6} \d\d:\d\d:\d\d \d+ )");
    std::string text = tailOfFile(logPath, 40), out;
    int lines = 0;
    for (std::size_t start = 0; start < text.size() && lines < 3;) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = std::regex_replace(text.substr(start, end - start), stamp, "");
        start = end + 1;
        if (line.rfind("=====>", 0) == 0 || line.find("falling back") != std::string::npos) continue;
        if (!std::regex_search(line, telling)) continue;
        out += (out.empty() ? "" : "; ") + oneLine(line);
        ++lines;
    }
    return out;
}

void XrootdServer::kill()
{
    if (process_) {
        ::kill(process_->pid(), SIGKILL);
        process_->stop(std::chrono::milliseconds(3000)); // reaps it
    }
    process_.reset();
}

void XrootdServer::restart()
{
    stop();
    // The port was ours a moment ago; the server sets SO_REUSEADDR, so it binds it again.
    if (!start(options_.startLimit)) {
        std::string log = logEnd(logPath(), 5);
        stop();
        throw std::runtime_error("the xrootd server did not start again on port " + std::to_string(port_) +
                                 " (its log ends with: " + log + ")");
    }
}

std::string XrootdServer::url() const { return "root://" + address() + "/"; }

std::string XrootdServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

// xrootd puts its log in a folder named after the instance, beside the path given.
std::string XrootdServer::logPath() const { return dir_->path() + "/log/" + options_.name + "/xrootd.log"; }

std::string XrootdServer::dataDir() const { return dir_->path() + "/data"; }

XrootdCluster::XrootdCluster(const ClusterOptions &options)
{
    std::optional<RunAs> user;
    if (geteuid() == 0) user = serverUser(options.user);
    dir_ = serverFolder("kest-cluster", {"ds1/data", "ds2/data", "admin", "log", "run"}, user);
    auto deadline = std::chrono::steady_clock::now() + options.startLimit;
    // A port that is free when we look may be taken before a daemon binds it: then that
    // daemon ends at once, and all start again on other ports.
    for (int attempt = 1;; ++attempt) {
        managerPort_ = freeLoopbackPort();
        cmsPort_ = freeLoopbackPort();
        dataPorts_ = {freeLoopbackPort(), freeLoopbackPort()};
        std::string config = dir_->path() + "/cluster.cfg";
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
// manager answers lookups for new files after 1 s instead of the default 5 s.
std::string XrootdCluster::configText() const
{
    const std::string &dir = dir_->path();
    return commonConfig(dir) + "all.export /\n" + "all.manager 127.0.0.1:" + std::to_string(cmsPort_) +
           "\n"
           "if named mgr\n"
           "  all.role manager\n"
           "  xrd.port " + std::to_string(managerPort_) + " if exec xrootd\n"
           "  xrd.port " + std::to_string(cmsPort_) + " if exec cmsd\n"
           "  cms.delay lookup 1 qdl 1 servers 2 startup 1 service 1 suspend 1\n"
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
        if (p->ended()) return true;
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
    for (const char *name : {"ds1", "ds2"}) {
        std::string socket = dir + "/admin/" + name + "/.olb/olbd.admin";
        while (access(socket.c_str(), F_OK) != 0) {
            if (anyEnded() || left().count() <= 0)
                throw std::runtime_error(std::string("the cmsd of ") + name + " made no admin socket (" + logTails() + ")");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    for (const char *name : {"mgr", "ds1", "ds2"})
        processes_.push_back(startDaemon(xrootd, config, name, dir, user, userName));
    for (int port : {managerPort_, dataPorts_[0], dataPorts_[1]})
        if (!waitForPort(port, left(), nullptr) || anyEnded())
            throw std::runtime_error("the embedded cluster did not start (" + logTails() + ")");
}

// Each data server holds a marker that only a stat through the manager can find once
// that data server has logged in.
void XrootdCluster::waitForLogins(std::chrono::steady_clock::time_point deadline)
{
    for (std::size_t i = 0; i < dataPorts_.size(); ++i) {
        std::string marker = "/.kest-ready-ds" + std::to_string(i + 1);
        writeRemote("root://127.0.0.1:" + std::to_string(dataPorts_[i]) + "/" + marker, "ready");
        for (;;) {
            // A manager asked before its data servers logged in tells the client to wait;
            // short attempts ask again instead of waiting that out.
            try {
                if (remoteSize(url() + marker, 1)) break;
            } catch (const RemoteError &) {
                // not logged in yet
            }
            if (anyEnded() || std::chrono::steady_clock::now() >= deadline)
                throw std::runtime_error("the data servers of the embedded cluster did not log in to its manager (" +
                                         logTails() + ")");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

XrootdCluster::~XrootdCluster() { stop(); }

void XrootdCluster::stop()
{
    // Ask all at once, then reap each: the cluster stops in one grace period.
    for (auto &p : processes_)
        if (p->running()) kill(p->pid(), SIGTERM);
    for (auto &p : processes_) p->stop(std::chrono::milliseconds(3000));
    processes_.clear();
}

std::string XrootdCluster::url() const { return "root://127.0.0.1:" + std::to_string(managerPort_) + "/"; }

std::string XrootdCluster::dataServerAt(const std::string &address) const
{
    std::size_t colon = address.rfind(':');
    if (colon != std::string::npos) {
        std::string port = address.substr(colon + 1);
        for (std::size_t i = 0; i < dataPorts_.size(); ++i)
            if (port == std::to_string(dataPorts_[i])) return "ds" + std::to_string(i + 1);
    }
    return address;
}

std::vector<std::string> XrootdCluster::dataServerUrls() const
{
    std::vector<std::string> urls;
    for (int port : dataPorts_) urls.push_back("root://127.0.0.1:" + std::to_string(port) + "/");
    return urls;
}

std::string XrootdCluster::logPath() const { return dir_->path() + "/log/mgr/xrootd.log"; }

std::vector<pid_t> XrootdCluster::pids() const
{
    std::vector<pid_t> all;
    for (const auto &p : processes_) all.push_back(p->pid());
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
