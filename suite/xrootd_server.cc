#include "xrootd_server.hh"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kest {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string &prefix)
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("cannot create a temporary folder in " + pattern.substr(0, pattern.rfind('/')) +
                                 ": " + std::strerror(errno) + " (set TMPDIR to a writable folder)");
    path_ = buf.data(); // mkdtemp makes it 0700
}

TempDir::~TempDir()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

RunAs serverUser(const std::string &name)
{
    passwd *pw = getpwnam(name.c_str());
    if (!pw) throw std::runtime_error("there is no user '" + name + "' to run the server as (choose another user)");
    if (pw->pw_uid == 0) throw std::runtime_error("the server user '" + name + "' is root: choose an unprivileged user");
    return RunAs{pw->pw_uid, pw->pw_gid};
}

int freeLoopbackPort()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error(std::string("cannot open a socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        int e = errno;
        close(s);
        throw std::runtime_error(std::string("cannot find a free loopback port: ") + std::strerror(e));
    }
    close(s);
    return ntohs(addr.sin_port);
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

XrootdServer::XrootdServer(const ServerOptions &options) : name_(options.name)
{
    std::string xrootd = findInPath("xrootd");
    if (xrootd.empty())
        throw std::runtime_error("cannot find the xrootd server program in PATH (install Debian's xrootd-server)");
    std::optional<RunAs> user;
    if (geteuid() == 0) user = serverUser(options.user);

    dir_ = std::make_unique<TempDir>("kest-server");
    const std::string &dir = dir_->path();
    for (const char *sub : {"/data", "/admin", "/log", "/run"}) fs::create_directory(dir + sub);
    if (user) {
        // The folder stays private: it belongs to the server user alone, mode 0700.
        for (const char *sub : {"", "/data", "/admin", "/log", "/run"})
            if (chown((dir + sub).c_str(), user->uid, user->gid) != 0)
                throw std::runtime_error("cannot hand " + dir + sub + " to the server user: " + std::strerror(errno));
    }

    // A port that is free when we look may be taken before the server binds it:
    // then the server ends at once and another port is tried.
    std::string lastError;
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = freeLoopbackPort();
        std::string config = dir + "/xrootd.cfg";
        {
            std::ofstream cfg(config, std::ios::trunc);
            cfg << "xrd.port " << port_ << "\n"
                << "xrd.allow host localhost\n"
                << "all.export /\n"
                << "oss.localroot " << dir << "/data\n"
                // Everything the server writes stays in its folder (the defaults are in /tmp).
                << "all.adminpath " << dir << "/admin\n"
                << "all.pidpath " << dir << "/run\n";
            if (!cfg) throw std::runtime_error("cannot write the server configuration in " + dir);
        }
        chmod(config.c_str(), 0644);

        Command cmd;
        cmd.program = xrootd;
        // The pid file (-s) also decides where the server writes its environment file.
        cmd.args = {"xrootd", "-c", config, "-n", name_, "-l", dir + "/log/xrootd.log", "-s", dir + "/run/xrootd.pid"};
        cmd.env = environmentWith({});
        cmd.workdir = dir;
        cmd.runAs = user;
        cmd.capture = false;
        try {
            process_ = std::make_unique<Process>(cmd);
        } catch (const std::runtime_error &e) {
            if (user)
                throw std::runtime_error(std::string(e.what()) + ": the server user '" + options.user +
                                         "' cannot reach " + dir + "; set TMPDIR to a folder that others may "
                                         "traverse, such as /tmp");
            throw;
        }
        if (waitForPort(port_, options.startLimit, process_.get())) return;
        lastError = tailOfFile(logPath(), 5);
        bool ended = process_->ended();
        process_->stop(std::chrono::milliseconds(1000));
        process_.reset();
        if (!ended) break; // running but not accepting: another port will not help
    }
    throw std::runtime_error("the xrootd server did not start (its log ends with: " + lastError + ")");
}

XrootdServer::~XrootdServer() { stop(); }

void XrootdServer::stop()
{
    if (process_) process_->stop(std::chrono::milliseconds(3000));
    process_.reset();
}

std::string XrootdServer::url() const { return "root://127.0.0.1:" + std::to_string(port_) + "/"; }

// xrootd puts its log in a folder named after the instance, beside the path given.
std::string XrootdServer::logPath() const { return dir_->path() + "/log/" + name_ + "/xrootd.log"; }

std::string XrootdServer::dataDir() const { return dir_->path() + "/data"; }

} // namespace kest
