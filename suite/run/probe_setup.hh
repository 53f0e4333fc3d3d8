// Where kest finds its probes and the call tracer, and the environment they run in.
#pragma once

#include "run/case_run.hh"
#include "cases/cases.hh"

#include <chrono>
#include <string>
#include <vector>

namespace kest {

// The probes of `cases`, from the folder given (or beside kest, or the installed libexec
// folder), with the tracer found beside them and the client library's waits bounded
// unless the user set them. Throws std::runtime_error, saying what to do, when a probe
// is missing.
ProbeSetup findProbeSetup(const std::string &givenDir, const std::vector<Case> &cases,
                          std::chrono::milliseconds timeout);

} // namespace kest
