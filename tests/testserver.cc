// kest-testserver: the xrootd server behind the test suite, as a CTest fixture.
//
//   kest-testserver start STATE [cluster]
//                                 start a server (or a cluster: a manager and two data
//                                 servers), write its URL and log path to STATE
//   kest-testserver stop STATE    stop it and remove its folder
//
// `start` leaves a small supervisor behind that owns the server. The supervisor stops
// the server and removes its folder when asked (`stop`), when the server dies, or when
// the process that ran `start` (ctest) goes away, so an interrupted test run leaves
// nothing behind.
#include "remote.hh"
#include "xrootd_server.hh"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

std::map<std::string, std::string> readState(const std::string &path)
{
    std::map<std::string, std::string> state;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos) state[line.substr(0, eq)] = line.substr(eq + 1);
    return state;
}

// The supervisor: runs the server until told to stop or until `watched` ends.
[[noreturn]] void supervise(const std::string &statePath, bool cluster, pid_t watched, int ready)
{
    setsid();
    // Nothing of ctest's may stay open here (libraries may have copied its output pipe
    // at load), or ctest would wait for the supervisor to end: keep only our pipe.
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    dup2(ready, 3);
    ready = 3;
    fcntl(ready, F_SETFD, FD_CLOEXEC); // not for the servers: `start` waits for its end
    close_range(4, ~0U, 0);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    int sigfd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    int watchfd = pidfdOpen(watched);
    try {
        kest::boundClientWaits();
        std::unique_ptr<kest::XrootdServer> server;
        std::unique_ptr<kest::XrootdCluster> nodes;
        std::string url, log, extra;
        std::vector<pid_t> pids;
        if (cluster) {
            nodes = std::make_unique<kest::XrootdCluster>();
            url = nodes->url();
            log = nodes->logPath();
            pids = nodes->pids();
            for (std::size_t i = 0; i < nodes->dataServerUrls().size(); ++i)
                extra += "ds" + std::to_string(i + 1) + "=" + nodes->dataServerUrls()[i] + "\n";
        } else {
            server = std::make_unique<kest::XrootdServer>();
            url = server->url();
            log = server->logPath();
            pids = {server->pid()};
        }
        std::string tmp = statePath + ".new";
        {
            std::ofstream out(tmp, std::ios::trunc);
            out << "url=" << url << "\n"
                << "log=" << log << "\n"
                << extra << "pid=" << getpid() << "\n";
        }
        std::rename(tmp.c_str(), statePath.c_str());
        // A fixed name for the log, for CTest to attach to failing tests.
        std::string link = statePath + ".log";
        unlink(link.c_str());
        if (symlink(log.c_str(), link.c_str()) != 0) {
        }
        std::string ok = "ok\n";
        ssize_t ignored = write(ready, ok.data(), ok.size());
        (void)ignored;
        close(ready);
        // Until asked to stop, or the watched process ends, or any server process ends.
        std::vector<pollfd> fds = {{sigfd, POLLIN, 0}, {watchfd, POLLIN, 0}};
        for (pid_t pid : pids) fds.push_back({pidfdOpen(pid), POLLIN, 0});
        while (poll(fds.data(), fds.size(), -1) < 0 && errno == EINTR) {
        }
        for (std::size_t i = 2; i < fds.size(); ++i) close(fds[i].fd);
        // The servers stop and their folder goes as they leave this scope.
    } catch (const std::exception &e) {
        std::string msg = std::string(e.what()) + "\n";
        ssize_t ignored = write(ready, msg.data(), msg.size());
        (void)ignored;
        _exit(1);
    }
    _exit(0);
}

int start(const std::string &statePath, bool cluster)
{
    std::remove(statePath.c_str());
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        std::cerr << "kest-testserver: cannot create a pipe: " << std::strerror(errno) << "\n";
        return 1;
    }
    pid_t watched = getppid();
    pid_t pid = fork();
    if (pid < 0) {
        std::cerr << "kest-testserver: cannot fork: " << std::strerror(errno) << "\n";
        return 1;
    }
    if (pid == 0) {
        close(ready[0]);
        supervise(statePath, cluster, watched, ready[1]);
    }
    close(ready[1]);
    std::string answer;
    char buf[512];
    for (ssize_t n; (n = read(ready[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        answer.append(buf, n);
    }
    if (answer != "ok\n") {
        std::cerr << "kest-testserver: " << (answer.empty() ? "the server supervisor ended early\n" : answer);
        return 1;
    }
    auto state = readState(statePath);
    std::cout << "xrootd test server at " << state["url"] << ", log " << state["log"] << "\n";
    return 0;
}

int stop(const std::string &statePath)
{
    auto state = readState(statePath);
    if (state["pid"].empty()) {
        std::cout << "no test server to stop\n";
        return 0;
    }
    pid_t pid = static_cast<pid_t>(std::stol(state["pid"]));
    int fd = pidfdOpen(pid);
    if (fd >= 0 && kill(pid, SIGTERM) == 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 15000) <= 0) {
            std::cerr << "kest-testserver: the server supervisor " << pid << " did not stop within 15 s\n";
            return 1;
        }
    }
    std::remove(statePath.c_str());
    unlink((statePath + ".log").c_str());
    std::cout << "xrootd test server stopped\n";
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string verb = argc > 1 ? argv[1] : "";
    bool cluster = argc == 4 && std::string(argv[3]) == "cluster";
    if ((argc != 3 && !cluster) || (verb != "start" && verb != "stop")) {
        std::cerr << "usage: kest-testserver start|stop STATEFILE [cluster]\n";
        return 2;
    }
    return verb == "start" ? start(argv[2], cluster) : stop(argv[2]);
}
