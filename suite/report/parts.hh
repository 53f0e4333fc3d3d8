// Pieces that several report formats share: counts, the total line, the calls of a case
// and the block that tells everything about a failed case.
#pragma once

#include "result.hh"

#include <cstddef>
#include <string>

namespace kest::report {

struct Counts {
    std::size_t passed = 0, failed = 0, notes = 0;
};
Counts count(const TargetResult &run);

// "kest: 4 cases: 1 passed, 2 failed, 1 note in 3.25 s (root://host:1094)"
std::string totalLine(const TargetResult &run);

// The calls of a case, one per line, indented; "none recorded" when there are none.
std::string callLines(const CaseResult &r, const std::string &indent);

// Everything about a failed case, for the text report and JUnit: what it is, how the
// probe ended and what it printed against what was expected, why it failed, its calls.
std::string failureBlock(const CaseResult &r);

} // namespace kest::report
