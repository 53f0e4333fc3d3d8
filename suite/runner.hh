// Running one case of the suite: prepare its file, run its probe under the call tracer,
// and judge how it ended, what it printed and what it left behind.
#pragma once

#include "cases.hh"
#include "result.hh"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kest {

struct RunnerConfig {
    std::string probesDir;                // where the probe programs are
    std::string traceLibrary;             // libkesttrace.so; "" runs the probes untraced
    std::string traceDir;                 // a private folder for the trace files
    std::chrono::milliseconds timeout{60000}; // a probe still running then is hung
    std::vector<std::string> probeEnv;    // the probes' whole environment
    // When set, names the data server(s) holding a case's file after the probe ran.
    std::function<std::string(const std::string &fileUrl)> locate;
};

// Runs `c` on the file at `fileUrl`. A set `interrupted` stops the probe at once.
CaseResult runCase(const Case &c, const std::string &fileUrl, const RunnerConfig &config,
                   const std::atomic<bool> &interrupted);

// The first difference between what a file should hold and what it holds, in words;
// empty when they are the same.
std::string firstDifference(const std::string &expected, const std::string &seen);

} // namespace kest
