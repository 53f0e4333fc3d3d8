// Pieces that several report formats share: counts, the total line, the calls of a case
// and the block that tells everything about a failed case.
#pragma once

#include "cases/result.hh"

#include <cstddef>
#include <string>
#include <vector>

namespace kest::report {

// A target's cases by verdict: `known` the XFAILs, `unexpected` the XPASSes.
struct Counts {
    std::size_t passed = 0, failed = 0, notes = 0, known = 0, unexpected = 0;
};
Counts count(const TargetResult &run);

// "kest: 4 cases: 1 passed, 2 failed, 1 note in 3.25 s (root://host:1094)", with ", 3
// known deviations" and ", 1 unexpected pass" after the notes when there are any; with
// several targets the target's name follows "kest: ", and a target that did not run says
// why.
std::string totalLine(const TargetResult &run);

// Whether a run is reported as one target alone, its document of that target only.
bool alone(const std::vector<TargetResult> &run);

// The names of every case of the run, in the order of the case table, then those only
// some targets have (a service's own cases), as they come (one that did not run has none).
std::vector<std::string> caseNames(const std::vector<TargetResult> &run);

// The result of the case of this name on a target, or nullptr.
const CaseResult *findCase(const TargetResult &target, const std::string &name);

// The verdict as a report shows it: against a baseline, a moved one with what it was
// ("FAIL (was PASS)", "PASS (new)"); a case whose server logged lines says how many
// ("PASS (server: 2 errors)").
std::string shownVerdict(const CaseResult &r);

// "server: 2 errors": how many lines the server logged of a case; "" when none.
std::string serverCount(const std::vector<ServerLine> &lines);

// How many lines the server logged while a target's cases ran, its cases' and its own.
std::size_t serverLineCount(const TargetResult &t);

// What the server logged of a target's cases and of the target itself, for the text
// report and TAP: a heading, then each case's lines under its name, the target's last;
// every line starting with `indent`. "" when the server logged nothing of note.
std::string serverLinesBlock(const TargetResult &t, const std::string &indent);

// A case that a stopped run kept from running, or stopped before its end: it found nothing.
bool stoppedByTheRun(const TargetResult &t, const CaseResult &r);

// How many of a target's cells moved against the baseline; 0 without one.
std::size_t movedCells(const TargetResult &run);

// The calls of a case, one per line, indented; "none recorded" when there are none.
std::string callLines(const CaseResult &r, const std::string &indent);

// What the profile knows of a case, in one line: "the cache takes no write
// (xcache.profile:8)"; "" when it knows nothing.
std::string knownReason(const CaseResult &r);

// Everything about a failed case, for the text report and JUnit: what it is, how the
// probe ended and what it printed against what was expected, why it failed, its calls.
// Its target's name, when there are several, comes before the case's.
std::string failureBlock(const CaseResult &r, const std::string &target = "");

} // namespace kest::report
