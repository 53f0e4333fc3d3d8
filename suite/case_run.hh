// Running one case of the suite: prepare its file, run its probe under the call tracer,
// and judge how it ended, what it printed and what it left behind.
#pragma once

#include "cases.hh"
#include "result.hh"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace kest {

class Service;

// How the probes are started.
struct ProbeSetup {
    std::string probesDir;                // where the probe programs are
    std::string traceLibrary;             // libkesttrace.so; "" runs the probes untraced
    std::string traceDir;                 // a private folder for the trace files
    std::chrono::milliseconds timeout{60000}; // a probe still running then is hung
    std::vector<std::string> env;         // the probes' whole environment
};

// The words that begin a case's reason when the service gave no answer.
inline const std::string serviceFault = "service fault";

// Runs `c` on the file at `fileUrl` of `service`. A set `stop` ends the probe at once.
CaseResult runCase(const Case &c, const std::string &fileUrl, const Service &service, const ProbeSetup &setup,
                   const std::atomic<bool> &stop);

} // namespace kest
