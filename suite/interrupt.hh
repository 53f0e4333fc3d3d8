// Ctrl-C, SIGTERM and SIGHUP, taken by one thread of kest's own: the first stops the run
// (running probes are killed, no further case starts, servers and files are cleaned up);
// every other thread, and each child, never sees them.
#pragma once

#include <atomic>

namespace kest {

// Blocks the stop signals in this thread (so in every thread it starts afterwards) and
// starts the thread that takes them. Call it before any other thread starts.
void takeStopSignals();

// Set once a stop signal came.
const std::atomic<bool> &stopRequested();

// The signal that stopped the run (0: none).
int stopSignal();

} // namespace kest
