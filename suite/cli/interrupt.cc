/*
 * Turns stop signals and a deadline into flags that other threads can read. One detached thread
 * takes the signals with sigwait: the first sets requested, the second sets hurry and starts a
 * time limit, after which the process is forced out. The deadline has its own thread and sets the
 * same requested flag.
 */
#include "cli/interrupt.hh"

#include "tools/children.hh"
#include "tools/process.hh"
#include "tools/temp_dir.hh"
#include "tools/threads.hh"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>

namespace kest {

namespace {

std::atomic<bool> requested{false};
std::atomic<bool> hurry{false};
std::atomic<bool> deadline{false};
std::atomic<int> taken{0};

// How long the cleanup may take after a second signal.
constexpr std::chrono::seconds cleanupLimit{8};

// The cleanup did not end in time: what the signal thread can do alone, then leave.
[[noreturn]] void leaveNow(int sig)
{
    killChildren();
    std::string left = removeTempDirs();
    std::string line = "kest: interrupted twice and the cleanup did not end within " +
                       std::to_string(cleanupLimit.count()) + " s: killed the servers and probes; " +
                       (left.empty() ? "" : "could not remove " + left + "; ") +
                       "the cases' files may remain on the service\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    // _exit skips atexit handlers and static destructors, which could clash with threads still
    // cleaning up.
    _exit(128 + sig);
}

} // namespace

void takeStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU}) sigaddset(&stopSignals, s);
    // New threads inherit this mask, so it must be set before others start: a thread with one of
    // these signals unblocked could receive it, and the default action would end the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    startThread([stopSignals] {
        int sig = 0;
        while (sigwait(&stopSignals, &sig) == 0) {
            if (!requested) {
                // Stored before requested, so a thread that sees the request also sees the
                // signal's number.
                taken = sig;
                requested = true;
            } else if (!hurry) {
                hurry = true;
                stopWithoutGrace();
                // The cleanup goes on in the other threads; this one watches the clock.
                std::this_thread::sleep_for(cleanupLimit);
                leaveNow(taken);
            }
        }
    }).detach();
}

const std::atomic<bool> &stopRequested() { return requested; }

const std::atomic<bool> &hurryRequested() { return hurry; }

int stopSignal() { return taken; }

void stopAtDeadline(std::chrono::seconds limit)
{
    startThread([limit] {
        std::this_thread::sleep_for(limit);
        // The exchange tells which came first: once a signal has asked for the stop, the deadline
        // is not reported as reached.
        if (!requested.exchange(true)) deadline = true;
    }).detach();
}

bool deadlineReached() { return deadline; }

} // namespace kest
