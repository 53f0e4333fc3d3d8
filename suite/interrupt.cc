/*
 * One detached thread waits for the stop signals: the first sets flags that the rest of the
 * program polls, a second ends the process.
 */
#include "interrupt.hh"

#include <signal.h>
#include <unistd.h>

#include <initializer_list>
#include <thread>

namespace kest {

namespace {

std::atomic<bool> requested{false};
std::atomic<int> taken{0};

} // namespace

void takeStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, s);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    std::thread([stopSignals] {
        int sig = 0;
        while (sigwait(&stopSignals, &sig) == 0) {
            if (requested) _exit(128 + sig); // a second one: leave at once
            // Stored before requested, so whoever sees the flag set also finds the signal's
            // number.
            taken = sig;
            requested = true;
        }
    }).detach();
}

const std::atomic<bool> &stopRequested() { return requested; }

int stopSignal() { return taken; }

} // namespace kest
