// An earlier run as a baseline: its JSON report (of one target or several) read back, and
// each cell of a new run marked as the same or moved. Configurations that never keep
// POSIX always have failed cells; against a baseline only what moved (either way) counts,
// which is how an operator watches for regressions after an upgrade or a change.
#pragma once

#include "cases/result.hh"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace kest {

struct Baseline {
    std::string path;
    // The verdict of each case, by target name ("" for a report of one target alone);
    // a target that did not run has no cases and is in notRun.
    std::map<std::string, std::map<std::string, std::string>> verdicts;
    std::map<std::string, bool> notRun;
};

// Reads a JSON report that this version of kest wrote; throws std::runtime_error in one
// line when the file cannot be read, is not such a report, or comes from another version.
Baseline readBaseline(const std::string &path);

// Marks every case of the run with what the baseline holds for it (CaseResult::baseline)
// and returns how many cells moved: a verdict that changed, a case or target the baseline
// does not have, a target that ran now and not then or the other way round.
std::size_t compareWithBaseline(std::vector<TargetResult> &run, const Baseline &baseline);

} // namespace kest
