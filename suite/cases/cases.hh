// The conformance suite as data: one row per case, saying how the file is prepared,
// which probe runs, how it must end, what it must print and what the file must hold.
#pragma once

#include "cases/contents.hh"
#include "cases/result.hh"

#include <optional>
#include <string>
#include <vector>

namespace kest {

struct Case {
    std::string name;  // unique, e.g. "kesthead-5000-bytes"
    std::string probe;
    std::string what;  // one line: what the case does and what POSIX makes of it
    bool givesUrl = true;     // false: the probe is started without an argument
    long prepare = -1;        // bytes of the prepared pattern written first; -1: no file
    Ending end;               // how the probe must end
    std::string err;          // its standard error; "{url}" stands for the shown URL
    std::optional<Content> content; // what the file must hold; none: no file at all
    // The file is left open by a killed writer: kept as written (or empty) it is a note,
    // gone or kept otherwise a failure.
    bool abandoned = false;
    // NAME=VALUE settings added to this case's probe's environment alone, each in place of
    // the service's own setting of that name (another credential, or none).
    std::vector<std::string> env{};
};

// Every case of the suite, in the order they are listed and reported.
const std::vector<Case> &suiteCases();

// A case of a fault (kest --faults): calls of one client with faults that kest makes to
// the service between them, as kest explore's operations, one a line (see
// kestexplore/ops.hh). What must hold is what holds of every such sequence: a call may
// fail after a fault, but what the calls before it acknowledged must hold, or a call must
// fail; what a failed call wrote never lands; no call blocks past its bound. A case runs
// on each service kest started that can suffer its faults, alone on it.
struct FaultCase {
    std::string name; // "fault-kill-before-close"
    std::string what; // one line
    std::string ops;  // the operations, one a line
};

const std::vector<FaultCase> &faultCases();

// The cases named in `only` (comma-separated case or probe names; all when empty), in the
// table's order. A name that is neither goes to `unknown`.
std::vector<Case> selectCases(const std::string &only, std::string &unknown);

// The same choice among `cases`, in their order.
std::vector<Case> selectFrom(const std::vector<Case> &cases, const std::string &only, std::string &unknown);

// One case for each probe (each probe that writes, when `writersOnly`) that the service
// must refuse: named NAME-`suffix`, run with the `env` settings on a prepared file, it
// ends at its first call on the file (status 255 and that call's failure message) and
// leaves the file as it was. For a service's own cases (Service::ownCases).
std::vector<Case> refusedCases(const std::string &suffix, const std::string &why, const std::vector<std::string> &env,
                               bool writersOnly);

} // namespace kest
