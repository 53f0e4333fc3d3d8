// The daemons of the embedded servers: ports, folders, configurations, starting, logs.
#include "services/daemon.hh"

#include "tools/children.hh"
#include "tools/safe_file.hh"
#include "tools/text.hh"

#include <arpa/inet.h>
#include <netinet/in.h>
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

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

// Whether nothing listens on 127.0.0.1:port now (a bind to it works).
bool portFree(int port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error(std::string("cannot open a socket: ") + std::strerror(errno));
    sockaddr_in addr = loopback(port);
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
    while (std::chrono::steady_clock::now() < deadline && !withoutGrace()) {
        if (server && server->ended()) return false;
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        sockaddr_in addr = loopback(port);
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
    if (std::string why = writeFile(path, text, 0644); !why.empty())
        throw std::runtime_error("cannot write the server configuration " + path + ": " + why);
}

// Starts one daemon (xrootd or cmsd) of instance `name` with its log and pid file in
// the folder: xrootd puts the log in a subfolder named after the instance, and the pid
// file (-s) also decides where the daemon writes its environment file.
std::unique_ptr<Process> startDaemon(const std::string &program, const std::string &config, const std::string &name,
                                     const std::string &dir, const std::optional<RunAs> &user,
                                     const std::string &userName, const std::vector<std::string> &env)
{
    std::string daemon = program.substr(program.rfind('/') + 1);
    Command cmd;
    cmd.program = program;
    // IPv4 only: on loopback a cluster's nodes then see each other as 127.0.0.1, named in
    // /etc/hosts, rather than as mapped IPv6 addresses that need DNS.
    cmd.args = {daemon, "-I", "v4", "-c", config, "-n", name, "-l", dir + "/log/" + daemon + ".log",
                "-s", dir + "/run/" + daemon + "-" + name + ".pid"};
    cmd.env = environmentWith(env);
    cmd.workdir = dir;
    cmd.runAs = user;
    cmd.capture = false;
    cmd.ignoreFileSize = true; // a file size limit stands for a full disk (see faults.hh)
    try {
        return std::make_unique<Process>(cmd);
    } catch (const std::runtime_error &e) {
        if (user)
            throw std::runtime_error(std::string(e.what()) + ": the server user '" + userName + "' cannot reach " +
                                     dir + "; set TMPDIR to a folder that others may traverse, such as /tmp");
        throw;
    }
}

// Everything a daemon writes stays in its folder (the defaults are in /tmp). xrootd 5.5
// binds every port (xrd.port, a protocol's own) to all addresses and has no directive to
// bind one, so this line is what keeps other hosts out, on every port of the daemon: no
// other xrd.allow may stand beside it (an operator's file has its own left out). It is
// checked by address ("localhost" is turned into addresses as the daemon starts), so the
// daemon need not ask the resolver for the name of a client that connects (nodnr), which
// it would do once for each address it has no name for: a question less for a name
// server that may not answer. Its log then names such a client by its address. (The
// look-ups of this host's own names, which every program of the XRootD libraries makes as
// it is loaded, come before any configuration is read: see tools/host_lookup.hh.)
std::string commonConfig(const std::string &dir)
{
    return "xrd.allow host localhost\n"
           "xrd.network nodnr\n"
           "all.adminpath " + dir + "/admin\n"
           "all.pidpath " + dir + "/run\n";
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

} // namespace kest
