// The probes as the suite, the tests and the bench know them: their names, usage lines,
// how each opens its file and ends, and what a run of each prints and leaves, from the one
// table in probes/probes.def.
#pragma once

#include "cases/result.hh"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kest {

// What a run through a probe's whole pattern leaves of a file of N bytes.
struct SizeAfter {
    enum class Rule { Grows, AtLeast, Exactly };
    Rule rule = Rule::Grows;
    std::uint64_t bytes = 0;
    // N + bytes; at least bytes (N when longer); bytes whatever N was.
    std::uint64_t of(std::uint64_t size) const;
};

struct ProbeInfo {
    static constexpr int usageStatus = 22;        // a missing or empty URL
    static constexpr int openFailureStatus = 255; // the first call on the file failed

    enum class Opens { readOnly, readWrite, createTruncate };

    std::string name;
    std::string firstCall;   // its first call on the file: "Open", or "Stat"
    std::string openFailure; // its standard error when that fails; "{url}": the shown URL
    Opens opens = Opens::readOnly; // readWrite and readOnly need the file to be there
    std::set<int> statuses;  // every exit status it may end with
    Ending runEnd;           // how a run through its whole pattern ends
    std::string runErr;      // its standard error then; "{size}": the file's size before
    SizeAfter sizeAfter;     // the file's size after that run
    std::string closeFailure; // "{rc}": a failed close's result, then its status; "": none

    // "usage: kesthead <url>\n"
    std::string usageLine() const;
    // What the probe prints when its first call on the file at `shownUrl` fails.
    std::string openFailureMessage(const std::string &shownUrl) const;
    // What the probe prints when it runs through its pattern on a file of `size` bytes.
    std::string runMessage(std::uint64_t size) const;
    // Whether it writes to the file it is given.
    bool writes() const { return opens != Opens::readOnly; }
};

// The probes, in the table's order.
const std::vector<ProbeInfo> &probeTable();

// The probe of this name, or nullptr.
const ProbeInfo *findProbe(const std::string &name);

// The names of the probes, in the table's order.
std::vector<std::string> probeNames();

} // namespace kest
