// A JSON report of this kest read back: for a baseline (the verdicts) and for kest merge
// (everything the report holds, written again in any format).
#pragma once

#include "cases/result.hh"

#include <string>
#include <vector>

namespace kest::report {

// The targets of the JSON report at `path`, as kest --json wrote them (one target alone
// has the name ""; a target that did not run has its error as notRun). `role` names the
// file in a refusal ("the baseline", "the report"). Throws std::runtime_error in one line
// when the file is not a regular file kest can read, is not such a report (saying which
// part, its values escaped), or comes from another version of kest.
std::vector<TargetResult> readJsonReport(const std::string &path, const std::string &role);

// The verdict named `name` ("PASS", ...), or false when none is.
bool verdictNamed(const std::string &name, Verdict &verdict);

} // namespace kest::report
