/*
 * Reduces an earlier report to verdict words by target and case name, then looks up each case of a
 * new run in them; only the new run is walked, so a case found in the baseline alone is not
 * counted.
 */
#include "cli/baseline.hh"

#include "report/json_read.hh"

namespace kest {

Baseline readBaseline(const std::string &path)
{
    Baseline b;
    b.path = path;
    for (const TargetResult &t : report::readJsonReport(path, "the baseline")) {
        if (!t.notRun.empty()) {
            b.notRun[t.name] = true;
            continue;
        }
        auto &cases = b.verdicts[t.name];
        for (const CaseResult &c : t.cases) cases[c.name] = verdictName(c.verdict);
    }
    return b;
}

std::size_t compareWithBaseline(std::vector<TargetResult> &run, const Baseline &baseline)
{
    std::size_t moved = 0;
    for (TargetResult &t : run) {
        const bool wasNotRun = baseline.notRun.count(t.name) != 0;
        if (!t.notRun.empty()) {
            t.notRunBefore = wasNotRun;
            moved += wasNotRun ? 0 : 1;
            continue;
        }
        const auto before = baseline.verdicts.find(t.name);
        for (CaseResult &r : t.cases) {
            // Stays for a case or target the baseline lacks; no verdict has this name, so moved()
            // counts it.
            r.baseline = "new";
            if (before != baseline.verdicts.end())
                if (auto it = before->second.find(r.name); it != before->second.end()) r.baseline = it->second;
            moved += r.moved() ? 1 : 0;
        }
    }
    return moved;
}

} // namespace kest
