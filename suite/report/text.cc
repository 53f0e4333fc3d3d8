// The text report, for the operator's terminal: a live line per case as it ends, then a
// table of every case, the details of each failure, and the total. Every value stays on
// its line, escaped, so nothing reaches the terminal as a control sequence.
#include "report/parts.hh"
#include "report/writers.hh"
#include "text.hh"

#include <algorithm>

namespace kest::report {

namespace {

// How much of a reason the summary table shows; the failure's block below has it whole.
constexpr std::size_t reasonColumns = 72;

// The last column of the summary table: why a case failed (its first reason, cut short,
// with how many more there are), what a NOTE noted, and the data server that held the
// file.
std::string detail(const CaseResult &r)
{
    std::string d;
    if (r.verdict == Verdict::Fail && !r.reasons.empty()) {
        d = oneLineWithin(r.reasons.front(), reasonColumns);
        if (r.reasons.size() > 1) d += " (+" + std::to_string(r.reasons.size() - 1) + " more)";
    } else if (r.verdict == Verdict::Note) {
        d = oneLine(r.note);
    }
    if (!r.server.empty()) d += std::string(d.empty() ? "" : "  ") + "[server " + oneLine(r.server) + "]";
    return d;
}

std::string rightTrimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string summaryTable(const TargetResult &run)
{
    struct Row {
        std::string name, probe, verdict, time, detail;
    };
    std::vector<Row> rows{{"case", "probe", "verdict", "time", "detail"}};
    for (const auto &r : run.cases)
        rows.push_back({oneLine(r.name), oneLine(r.probe), verdictName(r.verdict), seconds3(r.seconds) + " s", detail(r)});
    std::size_t wName = 0, wProbe = 0, wVerdict = 0, wTime = 0;
    for (const auto &row : rows) {
        wName = std::max(wName, width(row.name));
        wProbe = std::max(wProbe, width(row.probe));
        wVerdict = std::max(wVerdict, width(row.verdict));
        wTime = std::max(wTime, width(row.time));
    }
    std::string out;
    for (const auto &row : rows)
        out += rightTrimmed(padRight(row.name, wName) + "  " + padRight(row.probe, wProbe) + "  " +
                            padRight(row.verdict, wVerdict) + "  " + padLeft(row.time, wTime) + "  " + row.detail) +
               "\n";
    return out;
}

class TextWriter : public ReportWriter {
public:
    explicit TextWriter(bool showTraces) : showTraces_(showTraces) {}

    std::string roundStarted(int round, int rounds) const override
    {
        return std::string(round > 1 ? "\n" : "") + "round " + std::to_string(round) + " of " +
               std::to_string(rounds) + "\n";
    }

    // "PASS  kesthead-5000-bytes           0.031 s"
    std::string caseEnded(const CaseResult &r) const override
    {
        // Names up to 28 columns keep the times aligned; a longer one still leaves a space.
        std::string name = padRight(oneLine(r.name), 28);
        std::string time = seconds3(r.seconds);
        std::size_t gap = time.size() < 7 ? 7 - time.size() : 0;
        if (gap == 0 && name.back() != ' ') gap = 1;
        return std::string(verdictName(r.verdict)) + "  " + name + std::string(gap, ' ') + time + " s\n";
    }

    std::string document(const TargetResult &run) const override
    {
        std::string out = "\n" + summaryTable(run);
        for (const auto &r : run.cases)
            if (r.verdict == Verdict::Fail) out += "\n" + failureBlock(r);
        if (showTraces_)
            for (const auto &r : run.cases)
                out += "\ncalls of " + oneLine(r.name) + " (" + verdictName(r.verdict) + "):\n" + callLines(r, "    ");
        if (!run.keptFiles.empty()) {
            out += "\nkept files:\n";
            for (const auto &f : run.keptFiles) out += "  " + oneLine(f) + "\n";
        }
        return out + "\n" + totalLine(run) + "\n";
    }

private:
    bool showTraces_;
};

} // namespace

std::unique_ptr<ReportWriter> textWriter(bool showTraces) { return std::make_unique<TextWriter>(showTraces); }

} // namespace kest::report
