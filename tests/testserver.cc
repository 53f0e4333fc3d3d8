// kest-testserver: the xrootd server behind the test suite, as a CTest fixture.
//
//   kest-testserver start STATE [KIND]
//                                 start a service of one of kest's kinds (the plain
//                                 server by default; "cluster": a manager and two data
//                                 servers), write its URL and log path to STATE
//   kest-testserver stop STATE    stop it and remove its folder
//
// `start` leaves a small supervisor behind that owns the server. The supervisor stops
// the server and removes its folder when asked (`stop`), when the server dies, or when
// the process that ran `start` (ctest) goes away, so an interrupted test run leaves
// nothing behind.
#include "tools/process.hh"
#include "tools/remote.hh"
#include "services/service.hh"
#include "state_file.hh"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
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

using kest::pidfdOpen;
using kest::test::readState;

// The supervisor: runs the server until told to stop or until `watched` ends.
[[noreturn]] void supervise(const std::string &statePath, const std::string &kind, pid_t watched, int ready)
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
        std::unique_ptr<kest::Service> service = kest::makeService({kind, std::nullopt, ""});
        service->start();
        const kest::Service::Daemons daemons = service->daemons();
        std::string url = service->baseUrl(), log = daemons.log, extra;
        url.pop_back(); // the base URL ends with the '/' a path follows
        for (const auto &[name, dsUrl] : daemons.dataServers) extra += name + "=" + dsUrl + "\n";
        const std::vector<pid_t> &pids = daemons.pids;
        std::string tmp = statePath + ".new";
        {
            std::ofstream out(tmp, std::ios::trunc);
            out << "url=" << url << "\n"
                << "log=" << log << "\n"
                << extra << "pid=" << getpid() << "\n";
        }
        std::rename(tmp.c_str(), statePath.c_str());
        // A fixed name for the log, for CTest to attach to failing tests; the tests run
        // without it, so a failure is only told.
        std::string link = statePath + ".log";
        unlink(link.c_str());
        std::string ok = "ok\n";
        if (symlink(log.c_str(), link.c_str()) != 0)
            ok = "ok, but CTest will attach no log: cannot link " + link + ": " + std::strerror(errno) + "\n";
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

int start(const std::string &statePath, const std::string &kind)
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
        supervise(statePath, kind, watched, ready[1]);
    }
    close(ready[1]);
    std::string answer;
    char buf[512];
    for (ssize_t n; (n = read(ready[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        answer.append(buf, n);
    }
    if (answer.rfind("ok", 0) != 0) {
        std::cerr << "kest-testserver: " << (answer.empty() ? "the server supervisor ended early\n" : answer);
        return 1;
    }
    auto state = readState(statePath);
    std::cout << "xrootd test server at " << state["url"] << ", log " << state["log"] << "\n";
    if (answer != "ok\n") std::cout << answer;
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
    if (argc < 3 || argc > 4 || (verb != "start" && verb != "stop")) {
        std::cerr << "usage: kest-testserver start|stop STATEFILE [KIND]\n";
        return 2;
    }
    return verb == "start" ? start(argv[2], argc == 4 ? argv[3] : "plain") : stop(argv[2]);
}
