// The run-wide last resorts over every child kest started (tools/process.hh): stopping
// them without grace once the run is leaving, and killing all that are left.
#pragma once

#include <sys/types.h>

namespace kest {

// From now on, Process::stop kills at once instead of granting its grace period, and a
// daemon's start stops waiting for it to be ready.
void stopWithoutGrace();

// Whether stopWithoutGrace was called.
bool withoutGrace();

// Kills every child started here and not yet reaped, with its group, and every child
// started from now on as soon as it is; waits (at most 2 s) until each has ended, so that
// none writes in a folder any more: a last resort.
void killChildren();

// For Process: a child started, and a child reaped.
void rememberChild(pid_t pid);
void forgetChild(pid_t pid);

} // namespace kest
