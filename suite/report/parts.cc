/*
 * Turns target and case results into the counts, names and text blocks that the report writers
 * share, so that a verdict or a server count reads the same in each format. The functions keep no
 * state and build on one another: the total line takes its figures from the verdict and moved-cell
 * counts, and a failure block starts with the shown verdict and ends with the recorded calls.
 * Names, reasons and server text pass through oneLine, and captured output through quoted, before
 * they are joined, because the layout depends on one value per line.
 */
#include "report/parts.hh"

#include "tools/text.hh"

#include <set>

namespace kest::report {

// A NotRun ending counts here only if the target itself was stopped; otherwise it stays the case's
// own result. The metrics and Nagios writers use this to keep such cases out of the failures.
bool stoppedByTheRun(const TargetResult &t, const CaseResult &r)
{
    // A finding of kest explore has no probe run of its own: it ran, whenever the run stopped.
    return !t.stopped.empty() && r.hasProbeRun() && r.seenEnd.kind == Ending::Kind::NotRun;
}

// The last branch takes whatever is left, so the five counts add up to the number of cases. Cases
// the run stopped are counted by their verdict too; the Nagios performance data subtracts them
// from failed itself.
Counts count(const TargetResult &run)
{
    Counts c;
    for (const auto &r : run.cases) {
        if (r.verdict == Verdict::Pass) ++c.passed;
        else if (r.verdict == Verdict::Note) ++c.notes;
        else if (r.verdict == Verdict::XFail) ++c.known;
        else if (r.verdict == Verdict::XPass) ++c.unexpected;
        else ++c.failed;
    }
    return c;
}

std::string shownVerdict(const CaseResult &r)
{
    std::string v = verdictName(r.verdict);
    // The baseline text "new" is a marker, not a verdict. A failure that passed before, with two
    // server lines, reads "FAIL (was PASS) (server: 2 errors)".
    if (r.moved()) v += r.baseline == "new" ? " (new)" : " (was " + oneLine(r.baseline) + ")";
    if (!r.serverLines.empty()) v += " (" + serverCount(r.serverLines) + ")";
    return v;
}

std::string serverCount(const std::vector<ServerLine> &lines)
{
    if (lines.empty()) return "";
    return "server: " + std::to_string(lines.size()) + (lines.size() == 1 ? " error" : " errors");
}

std::size_t serverLineCount(const TargetResult &t)
{
    std::size_t n = t.serverLines.size();
    for (const CaseResult &r : t.cases) n += r.serverLines.size();
    return n;
}

std::string serverLinesBlock(const TargetResult &t, const std::string &indent)
{
    auto lines = [&](const std::vector<ServerLine> &all) {
        std::string out;
        for (const ServerLine &l : all)
            out += indent + "    " + oneLine(l.daemon) + ", " + oneLine(l.pattern) + ": " + oneLine(l.line) + "\n";
        return out;
    };
    std::string out;
    for (const CaseResult &r : t.cases)
        if (!r.serverLines.empty())
            out += indent + "  " + oneLine(qualifiedName(t.name, r.name)) + ":\n" + lines(r.serverLines);
    if (!t.serverLines.empty())
        out += indent + "  " + (t.name.empty() ? std::string("the service") : oneLine(t.name)) + ", no case named:\n" +
               lines(t.serverLines);
    // The heading is added last, so a target without server lines gives an empty string and no
    // bare heading.
    if (out.empty()) return "";
    return indent + "what the server saw" + (t.name.empty() ? "" : " on " + oneLine(t.name)) + ":\n" + out;
}

std::size_t movedCells(const TargetResult &run)
{
    // A target that did not run counts as one moved cell, or none if the baseline has it not run
    // as well.
    if (!run.notRun.empty()) return run.notRunBefore ? 0 : 1;
    std::size_t n = 0;
    for (const CaseResult &r : run.cases) n += r.moved() ? 1 : 0;
    return n;
}

bool alone(const std::vector<TargetResult> &run) { return run.size() == 1 && run.front().name.empty(); }

std::vector<std::string> caseNames(const std::vector<TargetResult> &run)
{
    std::vector<std::string> names;
    std::set<std::string> seen;
    // The set only filters duplicates; the vector keeps first-seen order, so targets with a, b and
    // b, c give a, b, c.
    for (const TargetResult &t : run)
        for (const CaseResult &r : t.cases)
            if (seen.insert(r.name).second) names.push_back(r.name);
    return names;
}

// The pointer leads into target.cases: it holds only while the target lives and that vector is
// unchanged.
const CaseResult *findCase(const TargetResult &target, const std::string &name)
{
    for (const CaseResult &r : target.cases)
        if (r.name == name) return &r;
    return nullptr;
}

std::string totalLine(const TargetResult &run)
{
    const std::string head = "kest: " + (run.name.empty() ? "" : oneLine(run.name) + ": ");
    if (!run.notRun.empty())
        return head + "not run: " + oneLine(run.notRun) + (run.notRunBefore ? " (as in the baseline)" : "");
    Counts c = count(run);
    const std::size_t n = run.cases.size();
    std::string line = head + std::to_string(n) + (n == 1 ? " case: " : " cases: ") + std::to_string(c.passed) +
                       " passed, " + std::to_string(c.failed) + " failed, " + std::to_string(c.notes) +
                       (c.notes == 1 ? " note" : " notes");
    if (c.known > 0) line += ", " + std::to_string(c.known) + (c.known == 1 ? " known deviation" : " known deviations");
    if (c.unexpected > 0)
        line += ", " + std::to_string(c.unexpected) + (c.unexpected == 1 ? " unexpected pass" : " unexpected passes");
    line += " in " + fixed(run.seconds, 2) + " s";
    if (run.rounds > 1) line += ", " + std::to_string(run.rounds) + " rounds";
    // The first case stands for all: either every case has a baseline or none does. The
    // subtraction below cannot wrap, since targets that did not run have returned already and each
    // case moves at most once: 10 cases with 3 moved give 7 as before.
    if (!run.cases.empty() && !run.cases.front().baseline.empty()) {
        const std::size_t moved = movedCells(run);
        line += "; against the baseline " + std::to_string(run.cases.size() - moved) + " as before, " +
                std::to_string(moved) + " moved";
    }
    if (!run.service.empty()) line += " (" + oneLine(run.service) + ")";
    if (!run.stopped.empty()) line += "; stopped: " + oneLine(run.stopped);
    return line;
}

std::string callLines(const CaseResult &r, const std::string &indent)
{
    if (r.calls.empty()) return indent + "none recorded\n";
    std::string out;
    for (const auto &call : r.calls) out += indent + oneLine(call.describe()) + "\n";
    return out;
}

std::string knownReason(const CaseResult &r)
{
    return r.known ? oneLine(r.known->reason) + " (" + oneLine(r.known->where) + ")" : "";
}

std::string failureBlock(const CaseResult &r, const std::string &target)
{
    std::string out = shownVerdict(r) + " " + oneLine(qualifiedName(target, r.name)) + "\n";
    // The width of 18 fits the longest label, "expected stderr:" with 16 characters, and leaves
    // two spaces before the value.
    auto line = [&](const char *label, const std::string &value) {
        out += "  " + padRight(std::string(label) + ":", 18) + value + "\n";
    };
    line("probe", oneLine(r.probe));
    line("what", oneLine(r.what));
    if (!r.url.empty()) line("url", oneLine(r.url));
    if (!r.server.empty()) line("server", oneLine(r.server));
    if (r.hasProbeRun()) {
        line("expected ending", r.expectedEnd.describe());
        line("seen ending", r.seenEnd.describe());
        line("expected stderr", quoted(r.expectedErr));
        line("seen stderr", quoted(r.seenErr));
    }
    for (const auto &reason : r.reasons) line("reason", oneLine(reason));
    if (r.known && r.verdict != Verdict::XPass) line("known", r.known->outcome + ": " + knownReason(r));
    if (!r.seenOut.empty()) line("stdout", quoted(r.seenOut));
    // Leaving here keeps "none recorded" from being said of a finding that had no probe to record.
    if (!r.hasProbeRun()) return out;
    if (r.calls.empty()) {
        line("calls", "none recorded");
    } else {
        out += "  calls:\n";
        out += callLines(r, "    ");
    }
    return out;
}

} // namespace kest::report
