// The probes as the suite, the tests and the bench know them: their names, usage lines
// and how each answers a failed first call, from the one table in probes/probes.def.
#pragma once

#include <string>
#include <vector>

namespace kest {

struct ProbeInfo {
    static constexpr int usageStatus = 22;        // a missing or empty URL
    static constexpr int openFailureStatus = 255; // the first call on the file failed

    std::string name;
    std::string firstCall;   // its first call on the file: "Open", or "Stat"
    std::string openFailure; // its standard error when that fails; "{url}": the shown URL

    // "usage: kesthead <url>\n"
    std::string usageLine() const;
    // What the probe prints when its first call on the file at `shownUrl` fails.
    std::string openFailureMessage(const std::string &shownUrl) const;
};

// The probes, in the table's order.
const std::vector<ProbeInfo> &probeTable();

// The probe of this name, or nullptr.
const ProbeInfo *findProbe(const std::string &name);

// The names of the probes, in the table's order.
std::vector<std::string> probeNames();

} // namespace kest
