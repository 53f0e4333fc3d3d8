// Running one case of the suite: prepare its file, run its probe under the call tracer,
// and judge how it ended, what it printed and what it left behind.
#pragma once

#include "cases/cases.hh"
#include "cases/result.hh"
#include "run/service_watch.hh"

#include <atomic>
#include <chrono>
#include <cstdint>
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

    // The bound of each request kest itself makes to the service, in seconds: the same.
    std::uint16_t requestSeconds() const;
};

// What the cases of a run share while they run: the stop signal, and whether the
// service still answers.
struct RunState {
    const std::atomic<bool> &stop;
    ServiceWatch &watch;
};

// A case's file: the URL the probe is given, and the URL kest itself prepares and checks
// it through (the same file; see Service::checkBaseUrl).
struct CaseFile {
    std::string url;
    std::string check;
};

// Runs `c` on `file` of `service`. A set `stop` ends the probe at once; a service taken as
// silent is not asked any more.
CaseResult runCase(const Case &c, const CaseFile &file, const Service &service, const ProbeSetup &setup,
                   RunState &state);

} // namespace kest
