// kest merge: the --json reports of earlier runs (of shares of one run on many hosts, or
// of runs at other times) joined into one run's results, to be written in any format.
#pragma once

#include "cases/result.hh"

#include <string>
#include <vector>

namespace kest {

// The targets of the reports at `paths`, in their order. Each target keeps its name; a
// report of one target alone names it after the report's file ("node1" for
// node1.json), and a name that two reports share is qualified by each one's file
// ("node1/plain", "node2/plain"), so that every target of the whole has a name of its own.
// The shares of one exploring (kest explore --client K/N: one target's name, seed and
// number of clients) are joined into one target, wherever they came from (see
// explore::joinShares). One report of one target alone is that target alone, as it was.
// Throws
// std::runtime_error in one line for a report that cannot be read or is none.
std::vector<TargetResult> mergeReports(const std::vector<std::string> &paths);

} // namespace kest
