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

// The words that begin a case's reason when the service gave no answer.
inline const std::string serviceFault = "service fault";

// Runs `c` on the file at `fileUrl`. A set `interrupted` stops the probe at once.
CaseResult runCase(const Case &c, const std::string &fileUrl, const RunnerConfig &config,
                   const std::atomic<bool> &interrupted);

// One result per case from several rounds of the same cases (rounds[r][i] is case i in
// round r). A case whose outcome (verdict, how its probe ended, what it printed) was
// not the same in every round fails, with the outcomes and their rounds as its reason:
// a service that answers differently from one run to the next is a finding. Otherwise
// a case keeps the result of its first failed round, or else of its last round.
std::vector<CaseResult> mergeRounds(const std::vector<std::vector<CaseResult>> &rounds);

// The first difference between what a file should hold and what it holds, in words;
// empty when they are the same.
std::string firstDifference(const std::string &expected, const std::string &seen);

} // namespace kest
