#include "report/parts.hh"

#include "text.hh"

namespace kest::report {

Counts count(const TargetResult &run)
{
    Counts c;
    for (const auto &r : run.cases) {
        if (r.verdict == Verdict::Pass) ++c.passed;
        else if (r.verdict == Verdict::Note) ++c.notes;
        else ++c.failed;
    }
    return c;
}

std::string totalLine(const TargetResult &run)
{
    Counts c = count(run);
    const std::size_t n = run.cases.size();
    std::string line = "kest: " + std::to_string(n) + (n == 1 ? " case: " : " cases: ") + std::to_string(c.passed) +
                       " passed, " + std::to_string(c.failed) + " failed, " + std::to_string(c.notes) +
                       (c.notes == 1 ? " note in " : " notes in ") + fixed(run.seconds, 2) + " s";
    if (run.rounds > 1) line += ", " + std::to_string(run.rounds) + " rounds";
    if (!run.service.empty()) line += " (" + oneLine(run.service) + ")";
    return line;
}

std::string callLines(const CaseResult &r, const std::string &indent)
{
    if (r.calls.empty()) return indent + "none recorded\n";
    std::string out;
    for (const auto &call : r.calls) out += indent + oneLine(call.describe()) + "\n";
    return out;
}

std::string failureBlock(const CaseResult &r)
{
    std::string out = std::string(verdictName(r.verdict)) + " " + oneLine(r.name) + "\n";
    auto line = [&](const char *label, const std::string &value) {
        out += "  " + padRight(std::string(label) + ":", 18) + value + "\n";
    };
    line("probe", oneLine(r.probe));
    line("what", oneLine(r.what));
    if (!r.url.empty()) line("url", oneLine(r.url));
    if (!r.server.empty()) line("server", oneLine(r.server));
    line("expected ending", r.expectedEnd.describe());
    line("seen ending", r.seenEnd.describe());
    line("expected stderr", quoted(r.expectedErr));
    line("seen stderr", quoted(r.seenErr));
    for (const auto &reason : r.reasons) line("reason", oneLine(reason));
    if (!r.seenOut.empty()) line("stdout", quoted(r.seenOut));
    if (r.calls.empty()) {
        line("calls", "none recorded");
    } else {
        out += "  calls:\n";
        out += callLines(r, "    ");
    }
    return out;
}

} // namespace kest::report
