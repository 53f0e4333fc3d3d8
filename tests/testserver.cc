// kest-testserver: the xrootd server behind the test suite, as a CTest fixture.
//
//   kest-testserver start STATE   start a server, write its URL and log path to STATE
//   kest-testserver stop STATE    stop it and remove its folder
//
// `start` leaves a small supervisor behind that owns the server. The supervisor stops
// the server and removes its folder when asked (`stop`), when the server dies, or when
// the process that ran `start` (ctest) goes away, so an interrupted test run leaves
// nothing behind.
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
#include <string>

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
[[noreturn]] void supervise(const std::string &statePath, pid_t watched, int ready)
{
    setsid();
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    int sigfd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    int watchfd = pidfdOpen(watched);
    try {
        kest::XrootdServer server;
        std::string tmp = statePath + ".new";
        {
            std::ofstream out(tmp, std::ios::trunc);
            out << "url=" << server.url() << "\n"
                << "log=" << server.logPath() << "\n"
                << "pid=" << getpid() << "\n";
        }
        std::rename(tmp.c_str(), statePath.c_str());
        // A fixed name for the log, for CTest to attach to failing tests.
        std::string link = statePath + ".log";
        unlink(link.c_str());
        if (symlink(server.logPath().c_str(), link.c_str()) != 0) {
        }
        std::string ok = "ok\n";
        ssize_t ignored = write(ready, ok.data(), ok.size());
        (void)ignored;
        close(ready);
        int serverfd = pidfdOpen(server.pid());
        pollfd fds[3] = {{sigfd, POLLIN, 0}, {watchfd, POLLIN, 0}, {serverfd, POLLIN, 0}};
        while (poll(fds, 3, -1) < 0 && errno == EINTR) {
        }
        close(serverfd);
        // The server stops and its folder goes as `server` leaves this scope.
    } catch (const std::exception &e) {
        std::string msg = std::string(e.what()) + "\n";
        ssize_t ignored = write(ready, msg.data(), msg.size());
        (void)ignored;
        _exit(1);
    }
    _exit(0);
}

int start(const std::string &statePath)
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
        supervise(statePath, watched, ready[1]);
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
    if (argc != 3 || (verb != "start" && verb != "stop")) {
        std::cerr << "usage: kest-testserver start|stop STATEFILE\n";
        return 2;
    }
    return verb == "start" ? start(argv[2]) : stop(argv[2]);
}
