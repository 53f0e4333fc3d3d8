#include "cases/probe_table.hh"

#include "tools/text.hh"

namespace kest {

std::string ProbeInfo::usageLine() const { return "usage: " + name + " <url>\n"; }

std::string ProbeInfo::openFailureMessage(const std::string &shownUrl) const
{
    return replaceAll(openFailure, "{url}", shownUrl);
}

const std::vector<ProbeInfo> &probeTable()
{
    static const std::vector<ProbeInfo> table = {
#define KEST_PROBE(name, firstCall, openFailure) {#name, #firstCall, openFailure},
#include "probes.def"
#undef KEST_PROBE
    };
    return table;
}

const ProbeInfo *findProbe(const std::string &name)
{
    for (const ProbeInfo &p : probeTable())
        if (p.name == name) return &p;
    return nullptr;
}

std::vector<std::string> probeNames()
{
    std::vector<std::string> names;
    for (const ProbeInfo &p : probeTable()) names.push_back(p.name);
    return names;
}

} // namespace kest
