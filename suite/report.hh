// What kest prints: a live line per case, the text report, and TAP, JSON and JUnit XML.
#pragma once

#include "result.hh"

#include <string>
#include <vector>

namespace kest {

struct RunSummary {
    std::string service;               // what was tested, secrets redacted
    double seconds = 0;                // wall time of the whole run
    int rounds = 1;                    // how many times each case ran (--repeat)
    std::vector<std::string> keptFiles; // with --keep: the files left behind (redacted URLs)
};

// "PASS  kesthead-5000-bytes           0.031 s\n"
std::string liveLine(const CaseResult &r);

// Summary table, the details of every failed case (always with its calls), the calls of
// every case when showTraces, the kept files, and the total line.
std::string textReport(const std::vector<CaseResult> &results, const RunSummary &summary, bool showTraces);

// TAP version 13, accepted by prove.
std::string tapReport(const std::vector<CaseResult> &results, const RunSummary &summary, bool showTraces);

// One JSON document.
std::string jsonReport(const std::vector<CaseResult> &results, const RunSummary &summary);

// JUnit XML for CI systems.
std::string junitReport(const std::vector<CaseResult> &results, const RunSummary &summary);

} // namespace kest
