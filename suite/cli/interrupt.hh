// The signals that end a process unless it takes them and that are sent to stop it
// (Ctrl-C, Ctrl-\, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU), taken by one
// thread of kest's own; every other thread, and each child, never sees them. Each stops
// the run alike, so that no server, key or folder of the run outlives it. The first stops the run: running probes are killed, no
// further case starts, and servers, temporary folders and the cases' files are cleaned
// up. A second one cuts the waiting short (servers are killed at once, requests wait
// briefly, nothing is tried again) but not the cleanup; should the cleanup still not end
// within a few seconds, the children are killed and the temporary folders removed from
// the signal thread, and kest leaves saying what may remain.
#pragma once

#include <atomic>
#include <chrono>

namespace kest {

// Blocks the stop signals in this thread (so in every thread it starts afterwards) and
// starts the thread that takes them. Call it before any other thread starts, and before
// anything is made that must be cleaned up. Throws ThreadError (threads.hh) when no
// thread can be started.
void takeStopSignals();

// Set once a stop signal came.
const std::atomic<bool> &stopRequested();

// Set once a second one came.
const std::atomic<bool> &hurryRequested();

// The signal that stopped the run (0: none).
int stopSignal();

// Stops the run as the first signal would once `limit` has passed from now: a deadline of
// the whole run, which a monitoring system's own time limit may demand. Throws
// ThreadError (threads.hh) when no thread can be started.
void stopAtDeadline(std::chrono::seconds limit);

// Whether the deadline, not a signal, stopped the run.
bool deadlineReached();

} // namespace kest
