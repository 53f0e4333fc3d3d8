// The text report, for the operator's terminal: a live line per case as it ends, then a
// table of every case, the details of each failure, and the total. Every value stays on
// its line, escaped, so nothing reaches the terminal as a control sequence.
#include "report/parts.hh"
#include "report/report.hh"
#include "tools/text.hh"

#include <algorithm>

namespace kest::report {

namespace {

// How much of a reason the summary table shows; the failure's block below has it whole.
constexpr std::size_t reasonColumns = 72;

// The last column of the summary table: why a case failed (its first reason, cut short,
// with how many more there are), why a known deviation is known, what a NOTE noted, what
// a passed case of kest explore says, and the data server that held the file.
std::string detail(const CaseResult &r)
{
    std::string d;
    if (r.verdict == Verdict::XFail) {
        d = oneLineWithin("known: " + r.known->reason, reasonColumns);
    } else if (failing(r.verdict) && !r.reasons.empty()) {
        d = oneLineWithin(r.reasons.front(), reasonColumns);
        if (r.reasons.size() > 1) d += " (+" + std::to_string(r.reasons.size() - 1) + " more)";
    } else if (r.verdict == Verdict::Note) {
        d = oneLine(r.note);
    } else if (!r.hasProbeRun()) { // what kest explore ran, or a kind it did not meet
        d = oneLineWithin(r.what, reasonColumns);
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
        rows.push_back({oneLine(r.name), oneLine(r.probe), shownVerdict(r), seconds3(r.seconds) + " s", detail(r)});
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

// The reasons of the known deviations of several targets, each once, numbered in the
// order the matrix meets them: what its XFAIL cells point to.
struct KnownReasons {
    struct Reason {
        std::string text;
        std::vector<std::string> where, cells; // the profile lines that give it; "target/case"
    };
    std::vector<Reason> reasons;
    std::size_t number(const CaseResult &r, const std::string &target)
    {
        const std::string text = oneLine(r.known->reason);
        auto at = std::find_if(reasons.begin(), reasons.end(), [&](const Reason &k) { return k.text == text; });
        if (at == reasons.end()) at = reasons.insert(reasons.end(), Reason{text, {}, {}});
        if (std::find(at->where.begin(), at->where.end(), r.known->where) == at->where.end())
            at->where.push_back(r.known->where);
        at->cells.push_back(qualifiedName(target, r.name));
        return static_cast<std::size_t>(at - reasons.begin()) + 1;
    }
};

// The table of several targets: a row per case, a column per target, a verdict in each
// cell ("-" where the target did not run); a known deviation is "XFAIL[N]", N its reason
// in the list under the table.
std::string matrixTable(const std::vector<TargetResult> &run, KnownReasons &known)
{
    std::vector<std::vector<std::string>> rows{{"case"}};
    for (const TargetResult &t : run) rows[0].push_back(oneLine(t.name));
    for (const std::string &name : caseNames(run)) {
        std::vector<std::string> row{oneLine(name)};
        for (const TargetResult &t : run) {
            const CaseResult *r = findCase(t, name);
            std::string cell = r ? shownVerdict(*r) : "-";
            if (r && r->verdict == Verdict::XFail)
                cell += "[" + std::to_string(known.number(*r, t.name)) + "]";
            row.push_back(cell);
        }
        rows.push_back(row);
    }
    std::vector<std::size_t> widths(rows[0].size(), 0);
    for (const auto &row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], width(row[i]));
    std::string out;
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) line += padRight(row[i], widths[i]) + "  ";
        out += rightTrimmed(line) + "\n";
    }
    return out;
}

// Under the matrix, the known deviations: each reason with its number, where the
// profiles give it, and its cells.
std::string knownList(const KnownReasons &known)
{
    if (known.reasons.empty()) return "";
    std::string out = "\nknown deviations (XFAIL), as the profiles say:\n";
    for (std::size_t i = 0; i < known.reasons.size(); ++i) {
        const KnownReasons::Reason &k = known.reasons[i];
        std::string where, cells;
        // "xcache.profile:7, 8": the lines of one file after its name once.
        std::string file;
        for (const std::string &w : k.where) {
            const std::size_t colon = w.rfind(':');
            const std::string f = w.substr(0, colon);
            where += (where.empty() ? "" : ", ") + oneLine(f == file ? w.substr(colon + 1) : w);
            file = f;
        }
        for (const std::string &c : k.cells) cells += (cells.empty() ? "" : ", ") + oneLine(c);
        out += "  [" + std::to_string(i + 1) + "] " + k.text + " (" + where + ")\n      " + cells + "\n";
    }
    return out;
}

// Under the matrix, target by target: each failure's details, the notes, the kept files.
std::string targetDetails(const TargetResult &t, bool showTraces)
{
    std::string out;
    for (const auto &r : t.cases)
        if (failing(r.verdict)) out += "\n" + failureBlock(r, t.name);
    for (const auto &r : t.cases)
        if (r.verdict == Verdict::Note) out += "\nNOTE " + oneLine(qualifiedName(t.name, r.name)) + ": " + oneLine(r.note) + "\n";
    if (showTraces)
        for (const auto &r : t.cases)
            out += "\ncalls of " + oneLine(qualifiedName(t.name, r.name)) + " (" + verdictName(r.verdict) + "):\n" +
                   callLines(r, "    ");
    if (const std::string seen = serverLinesBlock(t, ""); !seen.empty()) out += "\n" + seen;
    if (!t.keptFiles.empty()) {
        out += "\nkept files on " + oneLine(t.name) + ":\n";
        for (const auto &f : t.keptFiles) out += "  " + oneLine(f) + "\n";
    }
    return out;
}

class TextWriter : public ReportWriter {
public:
    explicit TextWriter(bool showTraces) : showTraces_(showTraces) {}

    std::string roundStarted(const std::string &target, int round, int rounds) const override
    {
        return std::string(round > 1 ? "\n" : "") + (target.empty() ? "" : oneLine(target) + ": ") + "round " +
               std::to_string(round) + " of " + std::to_string(rounds) + "\n";
    }

    // "PASS  kesthead-5000-bytes           0.031 s"
    std::string caseEnded(const std::string &target, const CaseResult &r) const override
    {
        // Names up to 28 columns keep the times aligned; a longer one still leaves a space.
        std::string name = padRight(oneLine(qualifiedName(target, r.name)), 28);
        std::string time = seconds3(r.seconds);
        std::size_t gap = time.size() < 7 ? 7 - time.size() : 0;
        if (gap == 0 && name.back() != ' ') gap = 1;
        const std::string verdict = verdictName(r.verdict);
        return verdict + (verdict.size() > 4 ? " " : "  ") + name + std::string(gap, ' ') + time + " s\n";
    }

    // With several targets, the total of each as it ends.
    std::string targetEnded(const TargetResult &t) const override
    {
        return t.name.empty() ? "" : totalLine(t) + "\n";
    }

    std::string document(const std::vector<TargetResult> &run) const override
    {
        if (alone(run)) return single(run.front());
        KnownReasons known;
        std::string out = "\n" + matrixTable(run, known);
        // An empty cell of kest explore's matrix: no operation that could show the kind ran there.
        bool unreached = false;
        for (const TargetResult &t : run)
            for (const std::string &name : caseNames(run))
                unreached = unreached || (t.explored && t.notRun.empty() && !findCase(t, name));
        if (unreached) out += "\n  -  not reached: no operation that could show it ran there\n";
        out += knownList(known);
        for (const TargetResult &t : run) out += targetDetails(t, showTraces_);
        out += "\n";
        for (const TargetResult &t : run) out += totalLine(t) + "\n";
        return out;
    }

private:
    // "; met by client 1/3 on node1 and client 2/3 on node2": the clients of an exploring
    // shared out among several that met a known kind (a failed one shows its reasons whole).
    static std::string metBy(const CaseResult &r)
    {
        std::vector<std::string> who;
        for (const std::string &reason : r.reasons)
            if (reason.rfind("met by ", 0) == 0) who.push_back(reason.substr(7));
        return who.empty() ? "" : "; met by " + oneLine(joined(who));
    }

    std::string single(const TargetResult &run) const
    {
        std::string out = "\n" + summaryTable(run);
        for (const auto &r : run.cases)
            if (failing(r.verdict)) out += "\n" + failureBlock(r);
        for (const auto &r : run.cases)
            if (r.verdict == Verdict::XFail)
                out += "\nXFAIL " + oneLine(r.name) + ": " + knownReason(r) + metBy(r) +
                       (r.reproducerFile.empty() ? "" : "; reproducer " + oneLine(r.reproducerFile)) + "\n";
        if (showTraces_)
            for (const auto &r : run.cases)
                out += "\ncalls of " + oneLine(r.name) + " (" + verdictName(r.verdict) + "):\n" + callLines(r, "    ");
        if (const std::string seen = serverLinesBlock(run, ""); !seen.empty()) out += "\n" + seen;
        if (!run.keptFiles.empty()) {
            out += "\nkept files:\n";
            for (const auto &f : run.keptFiles) out += "  " + oneLine(f) + "\n";
        }
        return out + "\n" + totalLine(run) + "\n";
    }

    bool showTraces_;
};

const RegisterFormat registered({"text", 0, Destination::StandardOutput, nullptr, nullptr, false,
                                 [](const WriterSettings &s) { return std::make_unique<TextWriter>(s.showTraces); }});

} // namespace

} // namespace kest::report
