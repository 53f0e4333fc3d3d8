#include "tools/process.hh"

#include "tools/children.hh"

#include <fcntl.h>
#include <sched.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>


namespace kest {

namespace {

constexpr std::size_t outputCap = 1 << 20; // keep at most 1 MiB of each stream

void closeFd(int &fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// What the child does between clone and exec, prepared in full by the parent.
struct SpawnPlan {
    const char *program;
    char *const *argv;
    char *const *envp;
    const char *workdir;
    bool switchUser;
    uid_t uid;
    gid_t gid;
    int in, out, err, report;
    pid_t parent;
    bool ignoreFileSize;
};

// The child runs on a stack of its own that the address sanitizer does not know: it would
// take its hook before a call that does not return (_exit after a failed exec) for a stack
// overflow and say so. The child's code is left out of that instrumentation.
#define KEST_CHILD_CODE __attribute__((no_sanitize_address))

// Tells the parent at which stage the child failed, and ends it.
[[noreturn]] KEST_CHILD_CODE void childFails(int report, int stage)
{
    int e[2] = {stage, errno};
    ssize_t ignored = ::write(report, e, sizeof e);
    (void)ignored;
    _exit(127);
}

// Runs in the child, on its own stack and in the parent's memory (CLONE_VM), until it
// execs: raw system calls only. A change of user goes through the raw calls so that it
// applies to this task alone (libc's versions would signal the parent's threads).
KEST_CHILD_CODE int childMain(void *arg)
{
    const SpawnPlan &plan = *static_cast<const SpawnPlan *>(arg);
    const auto fail = [&plan](int stage) KEST_CHILD_CODE { childFails(plan.report, stage); };
    // Handlers of the parent make no sense here; the mask was blocked for the clone.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old;
        if (sig != SIGKILL && sig != SIGSTOP && sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_DFL &&
            old.sa_handler != SIG_IGN)
            signal(sig, SIG_DFL);
    }
    if (plan.ignoreFileSize) signal(SIGXFSZ, SIG_IGN);
    setpgid(0, 0); // its own group: a terminal's Ctrl-C reaches only the caller
    if (plan.switchUser) {
        if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, plan.gid) != 0 ||
            syscall(SYS_setuid, plan.uid) != 0)
            fail(1);
    }
    // Set after any change of user, which would clear it; checked against a parent
    // that died before it took effect.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != plan.parent) _exit(127);
    if (dup2(plan.in, 0) < 0 || dup2(plan.out, 1) < 0 || dup2(plan.err, 2) < 0) fail(2);
    // Only the three standard streams reach the program: whatever else the caller has
    // open (libraries' own copies of its output, sockets) closes at exec.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (plan.workdir && chdir(plan.workdir) != 0) fail(3);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(plan.program, plan.argv, plan.envp);
    fail(4);
    return 127;
}

// Starts the child the way posix_spawn does (CLONE_VM | CLONE_VFORK): no copy of the
// address space and no fork handlers. The XRootD client's fork handler stops its
// worker threads, which can deadlock a process that uses the client library.
pid_t spawnChild(SpawnPlan &plan)
{
    constexpr std::size_t stackSize = 256 * 1024;
    void *stack = mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    pid_t pid = clone(childMain, static_cast<char *>(stack) + stackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    int e = errno;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    munmap(stack, stackSize);
    errno = e;
    return pid;
}

std::vector<char *> pointers(const std::vector<std::string> &strings)
{
    std::vector<char *> p;
    for (const auto &s : strings) p.push_back(const_cast<char *>(s.c_str()));
    p.push_back(nullptr);
    return p;
}

} // namespace

int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

Process::Process(const Command &command)
{
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls run until exec.
    std::vector<char *> argv = pointers(command.args);
    std::vector<char *> envp = pointers(command.env);
    int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1}, in[2] = {-1, -1};
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int toFile = command.stdoutPath.empty() ? -1 : ::open(command.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    int fromFile = command.stdinPath.empty() ? -1 : ::open(command.stdinPath.c_str(), O_RDONLY | O_CLOEXEC);
    // A fed standard input is a socket rather than a pipe, so that a write to a child that
    // ended fails (MSG_NOSIGNAL) instead of raising SIGPIPE in the caller.
    if (devnull < 0 || pipe2(report, O_CLOEXEC) != 0 || (!command.stdoutPath.empty() && toFile < 0) ||
        (!command.stdinPath.empty() && fromFile < 0) ||
        (command.feed && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) ||
        (command.capture && (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0))) {
        int e = errno;
        for (int fd : {devnull, toFile, fromFile, out[0], out[1], err[0], err[1], report[0], report[1], in[0], in[1]})
            if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot start " + command.program + ": " + std::strerror(e));
    }
    if (toFile >= 0) { // standard output to the file; nothing to collect from it
        if (out[0] >= 0) ::close(out[0]);
        if (out[1] >= 0) ::close(out[1]);
        out[0] = -1;
        out[1] = toFile;
    }
    SpawnPlan plan{command.program.c_str(), argv.data(), envp.data(),
                   command.workdir.empty() ? nullptr : command.workdir.c_str(),
                   command.runAs.has_value(), command.runAs ? command.runAs->uid : 0,
                   command.runAs ? command.runAs->gid : 0, in[0] >= 0 ? in[0] : fromFile >= 0 ? fromFile : devnull,
                   out[1] >= 0 ? out[1] : devnull, command.capture ? err[1] : devnull, report[1], getpid(),
                   command.ignoreFileSize};
    started_ = std::chrono::steady_clock::now();
    pid_t pid = spawnChild(plan);
    int spawnErrno = errno;
    for (int fd : {devnull, fromFile, out[1], err[1], report[1], in[0]})
        if (fd >= 0) ::close(fd);
    if (pid < 0) {
        for (int fd : {out[0], err[0], report[0], in[1]})
            if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot start " + command.program + ": " + std::strerror(spawnErrno));
    }
    pid_ = pid;
    rememberChild(pid);
    inFd_ = in[1];
    outFd_ = out[0];
    errFd_ = err[0];
    int failure[2] = {0, 0};
    ssize_t n;
    do n = ::read(report[0], failure, sizeof failure);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof failure)) {
        reap(Outcome::End::Exited);
        static const char *what[] = {"cannot run ", "cannot switch user to run ", "cannot set up output for ",
                                     "cannot enter the work folder of ", "cannot run "};
        int stage = failure[0] >= 1 && failure[0] <= 4 ? failure[0] : 0;
        throw std::runtime_error(what[stage] + command.program + ": " + std::strerror(failure[1]));
    }
    pidfd_ = pidfdOpen(pid_);
}

Process::~Process()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        reap(Outcome::End::Signaled);
    }
    closeFd(pidfd_);
}

bool Process::ended() const
{
    if (pid_ <= 0) return true;
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

// Reads what the child wrote, for at most timeoutMs or until both streams end; with 0
// it takes only what is there now.
void Process::drain(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (outFd_ >= 0 || errFd_ >= 0) {
        pollfd fds[2];
        int n = 0;
        if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
        if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int wait = static_cast<int>(std::max<long long>(0, left.count()));
        int r = poll(fds, n, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        for (int i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            bool isOut = fds[i].fd == outFd_;
            int &fd = isOut ? outFd_ : errFd_;
            std::string &sink = isOut ? out_ : err_;
            char chunk[16384];
            ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got > 0) {
                if (sink.size() < outputCap) sink.append(chunk, std::min<std::size_t>(got, outputCap - sink.size()));
            } else if (got == 0 || errno != EINTR) {
                closeFd(fd);
            }
        }
        if (wait == 0) return;
    }
}

Outcome Process::reap(Outcome::End end)
{
    Outcome o;
    int status = 0;
    pid_t r;
    do r = waitpid(pid_, &status, 0);
    while (r < 0 && errno == EINTR);
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    if (end == Outcome::End::TimedOut || end == Outcome::End::Cancelled) {
        o.end = end;
    } else if (WIFSIGNALED(status)) {
        o.end = Outcome::End::Signaled;
        o.signal = WTERMSIG(status);
    } else {
        o.end = Outcome::End::Exited;
        o.status = WEXITSTATUS(status);
    }
    forgetChild(pid_);
    pid_ = -1;
    closeFd(pidfd_);
    closeFd(inFd_);
    closeFd(outFd_);
    closeFd(errFd_);
    o.out = std::move(out_);
    o.err = std::move(err_);
    return o;
}

bool Process::send(const std::string &text, std::chrono::steady_clock::time_point deadline)
{
    for (std::size_t done = 0; done < text.size();) {
        if (inFd_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{inFd_, POLLOUT, 0};
        const int r = poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        if (r < 0 && errno != EINTR) return false;
        if (r <= 0) {
            if (ended()) return false;
            continue;
        }
        const ssize_t n = ::send(inFd_, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
    }
    return true;
}

Process::Read Process::readLine(std::string &line, std::chrono::steady_clock::time_point deadline,
                                const std::atomic<bool> *cancel)
{
    for (;;) {
        if (const std::size_t end = out_.find('\n'); end != std::string::npos) {
            line = out_.substr(0, end);
            out_.erase(0, end + 1);
            return Read::Line;
        }
        if (outFd_ < 0) return Read::Ended;
        if (cancel && cancel->load()) return Read::Cancelled;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Read::TimedOut;
        pollfd fds[2];
        int n = 0;
        fds[n++] = {outFd_, POLLIN, 0};
        if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
        const int r = poll(fds, n, static_cast<int>(std::min<long long>(left.count(), cancel ? 50 : left.count())));
        if (r < 0 && errno != EINTR) return Read::Ended;
        if (r > 0) drain(0);
    }
}

Outcome Process::wait(std::chrono::milliseconds limit, const std::atomic<bool> *cancel)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        bool cancelled = cancel && cancel->load();
        if (left.count() <= 0 || cancelled) {
            kill(pid_, SIGKILL);
            drain(50);
            return reap(cancelled ? Outcome::End::Cancelled : Outcome::End::TimedOut);
        }
        pollfd fds[3];
        int n = 0;
        if (pidfd_ >= 0) fds[n++] = {pidfd_, POLLIN, 0};
        if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
        if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
        // Without a pidfd (old kernels) the end is noticed by polling every few ms; a
        // cancellation is noticed within 50 ms.
        long long wait = pidfd_ >= 0 ? left.count() : std::min<long long>(left.count(), 5);
        if (cancel) wait = std::min<long long>(wait, 50);
        if (poll(fds, n, static_cast<int>(wait)) < 0 && errno != EINTR) break;
        if (ended()) {
            // What is still in the pipes arrives at once; a grandchild holding them
            // open does not keep us waiting.
            drain(100);
            return reap(Outcome::End::Exited);
        }
        drain(0);
    }
    return reap(Outcome::End::Exited);
}

Outcome Process::stop(std::chrono::milliseconds grace)
{
    if (pid_ <= 0) return Outcome{};
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT); // a stopped child (a fault's pause) acts on it only once it runs again
    auto deadline = std::chrono::steady_clock::now() + (withoutGrace() ? std::chrono::milliseconds(0) : grace);
    while (!ended() && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{pidfd_, POLLIN, 0};
        if (pidfd_ >= 0) poll(&fd, 1, 10);
        else usleep(2000);
    }
    if (!ended()) kill(pid_, SIGKILL);
    drain(50);
    return reap(Outcome::End::Exited);
}

std::string runTool(const std::string &name, const std::vector<std::string> &args, const std::string &package,
                    const std::string &doing)
{
    Command cmd;
    cmd.program = findInPath(name);
    if (cmd.program.empty()) throw std::runtime_error("cannot find " + name + " in PATH (install Debian's " + package + ")");
    cmd.args = {name};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    cmd.env = environmentWith({});
    Outcome o = run(cmd, std::chrono::seconds(30));
    if (o.end != Outcome::End::Exited || o.status != 0)
        throw std::runtime_error(name + " failed " + doing + ": " + o.err.substr(0, o.err.find('\n')));
    return o.out;
}

Outcome run(const Command &command, std::chrono::milliseconds limit, const std::atomic<bool> *cancel)
{
    Process p(command);
    const pid_t pid = p.pid();
    Outcome o = p.wait(limit, cancel);
    o.pid = pid;
    return o;
}

} // namespace kest
