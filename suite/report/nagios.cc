// kest as a monitoring check: one status line on standard output, as the Monitoring
// Plugins guidelines have it ("KEST OK - 29 passed, 1 note in 0.84 s (service) |
// time=0.84s;;;0 passed=29;;;0 failed=0;;;0 notes=1;;;0"), then, as long output, a line
// for each failed case. With several targets the line sums each one up. Every value is
// one line of its own, escaped, no secret in it; a target that did not run, or ran no case,
// has "U" (unknown) for its counts.
#include "report/nagios.hh"
#include "report/parts.hh"
#include "report/report.hh"
#include "tools/text.hh"

#include <algorithm>

namespace kest::report {

namespace {

// How many failed (against a baseline: moved) cells, and the first of their names.
struct Failures {
    std::size_t count = 0;
    std::vector<std::string> first;
};

bool counts(const CaseResult &r) { return r.baseline.empty() ? r.verdict == Verdict::Fail : r.moved(); }

// A case its profile expected to fail that did not (not against a baseline, where only
// what moved counts): a WARNING, the profile is out of date.
bool unexpected(const CaseResult &r) { return r.baseline.empty() && r.verdict == Verdict::XPass; }

// How many cases a stopped run stopped or kept from running: they did not fail.
std::size_t stoppedCases(const TargetResult &t)
{
    return static_cast<std::size_t>(
        std::count_if(t.cases.begin(), t.cases.end(), [&](const CaseResult &r) { return stoppedByTheRun(t, r); }));
}

Failures failuresOf(const TargetResult &t, bool (*which)(const CaseResult &) = counts)
{
    Failures f;
    for (const CaseResult &r : t.cases)
        if (which(r) && !stoppedByTheRun(t, r)) {
            ++f.count;
            if (f.first.size() < 3) f.first.push_back(oneLine(r.name));
        }
    return f;
}

std::string listed(const Failures &f)
{
    std::string out;
    for (const std::string &name : f.first) out += (out.empty() ? "" : ", ") + name;
    if (f.count > f.first.size()) out += ", +" + std::to_string(f.count - f.first.size());
    return out;
}

// A label of performance data: a target's name before it, quoted when it needs to be.
std::string label(const std::string &target, const std::string &what)
{
    if (target.empty()) return what;
    std::string name = oneLine(target) + "_" + what;
    for (char &c : name)
        if (c == '\'' || c == '=' || c == ' ' || c == '|') c = '_';
    return "'" + name + "'";
}

std::string rest(const TargetResult &t);

// How many of a target's cases ran before the run was stopped.
std::size_t ran(const TargetResult &t)
{
    std::size_t n = 0;
    for (const CaseResult &r : t.cases) n += r.hasProbeRun() && r.seenEnd.kind == Ending::Kind::NotRun ? 0 : 1;
    return n;
}

// A count of performance data, "U" where the target gave none: it did not run, or a
// stopped run kept it from running any case.
std::string value(const TargetResult &t, std::size_t n)
{
    return t.notRun.empty() && ran(t) > 0 ? std::to_string(n) : "U";
}

std::string perfdata(const std::vector<TargetResult> &run)
{
    std::string out;
    double seconds = 0;
    for (const TargetResult &t : run) seconds = std::max(seconds, t.seconds);
    out += "time=" + fixed(seconds, 2) + "s;;;0";
    for (const TargetResult &t : run) {
        const Counts c = count(t);
        const std::string name = run.size() == 1 ? "" : t.name;
        out += " " + label(name, "passed") + "=" + value(t, c.passed) + ";;;0";
        out += " " + label(name, "failed") + "=" + value(t, c.failed - stoppedCases(t)) + ";;;0";
        out += " " + label(name, "notes") + "=" + value(t, c.notes) + ";;;0";
        out += " " + label(name, "known") + "=" + value(t, c.known) + ";;;0";
        out += " " + label(name, "unexpected") + "=" + value(t, c.unexpected) + ";;;0";
        out += " " + label(name, "server_lines") + "=" + value(t, serverLineCount(t)) + ";;;0";
        if (!t.cases.empty() && !t.cases.front().baseline.empty())
            out += " " + label(name, "moved") + "=" + std::to_string(movedCells(t)) + ";;;0";
    }
    return out;
}

// One target in words: "2 failed (kestcut-new-file, kestpare-new-file), 27 passed, 1 note
// in 3.10 s (service)".
std::string summary(const TargetResult &t)
{
    if (!t.notRun.empty()) return "not run: " + oneLine(t.notRun);
    if (!t.stopped.empty()) return "stopped, " + oneLine(t.stopped) + ": " + std::to_string(ran(t)) + " of " +
                                   std::to_string(std::max(t.chosen, t.cases.size())) + " cases ran, " + rest(t);
    return rest(t);
}

// The counts of a target's cases in words.
std::string rest(const TargetResult &t)
{
    const Counts c = count(t);
    const Failures f = failuresOf(t);
    const bool baseline = !t.cases.empty() && !t.cases.front().baseline.empty();
    std::string out;
    if (f.count) out += std::to_string(f.count) + (baseline ? " moved (" : " failed (") + listed(f) + "), ";
    if (const Failures x = failuresOf(t, unexpected); x.count)
        out += std::to_string(x.count) + (x.count == 1 ? " unexpected pass (" : " unexpected passes (") + listed(x) +
               "; the profile is out of date), ";
    out += std::to_string(c.passed) + " passed";
    if (c.failed && baseline) out += ", " + std::to_string(c.failed) + " failed as in the baseline";
    out += ", " + std::to_string(c.notes) + (c.notes == 1 ? " note" : " notes");
    if (c.known) out += ", " + std::to_string(c.known) + (c.known == 1 ? " known deviation" : " known deviations");
    return out;
}

class NagiosWriter : public ReportWriter {
public:
    explicit NagiosWriter(bool warnNotes) : warnNotes_(warnNotes) {}

    std::string document(const std::vector<TargetResult> &run) const override
    {
        const NagiosState state = nagiosState(run, warnNotes_);
        std::string line = std::string("KEST ") + nagiosStateName(state) + " - ";
        if (alone(run)) {
            const TargetResult &t = run.front();
            line += summary(t) + " in " + fixed(t.seconds, 2) + " s (" + oneLine(t.service) + ")";
        } else {
            for (std::size_t i = 0; i < run.size(); ++i)
                line += (i ? "; " : "") + oneLine(run[i].name) + ": " + summary(run[i]);
        }
        std::string out = pluginText(line) + " | " + perfdata(run) + "\n";
        // Long output: each failure, a line each.
        for (const TargetResult &t : run)
            for (const CaseResult &r : t.cases)
                if ((counts(r) || unexpected(r)) && !stoppedByTheRun(t, r))
                    out += pluginText(oneLine(qualifiedName(t.name, r.name)) + ": " +
                                      oneLineWithin(r.reasons.empty() ? shownVerdict(r) : r.reasons.front(), 200)) +
                           "\n";
        return out;
    }

private:
    bool warnNotes_;
};

} // namespace

NagiosState nagiosState(const std::vector<TargetResult> &run, bool warnNotes)
{
    bool failed = false, notRun = false, notes = false, stopped = false, anyRan = false, outOfDate = false;
    for (const TargetResult &t : run) {
        failed = failed || failuresOf(t).count > 0;
        outOfDate = outOfDate || failuresOf(t, unexpected).count > 0;
        notRun = notRun || (!t.notRun.empty() && !t.notRunBefore);
        notes = notes || count(t).notes > 0 || count(t).known > 0;
        stopped = stopped || !t.stopped.empty();
        anyRan = anyRan || ran(t) > 0;
    }
    // Stopped before its end, a check says what it found, or that it found nothing.
    if (stopped) return anyRan ? NagiosState::Critical : NagiosState::Unknown;
    if (failed) return NagiosState::Critical;
    if (notRun) return NagiosState::Unknown;
    return outOfDate || (notes && warnNotes) ? NagiosState::Warning : NagiosState::Ok;
}

const char *nagiosStateName(NagiosState state)
{
    switch (state) {
    case NagiosState::Ok: return "OK";
    case NagiosState::Warning: return "WARNING";
    case NagiosState::Critical: return "CRITICAL";
    case NagiosState::Unknown: return "UNKNOWN";
    }
    return "UNKNOWN";
}

std::string pluginText(const std::string &line)
{
    std::string out;
    for (char c : line) out += c == '|' ? std::string("\\x7C") : std::string(1, c);
    return out;
}

std::string unknownLine(const std::string &why) { return "KEST UNKNOWN - " + pluginText(oneLine(why)) + "\n"; }

namespace {

const RegisterFormat registered(
    {"nagios", 170, Destination::StandardOutput,
     "be a monitoring check: one status line (OK, WARNING, CRITICAL,\n"
     "UNKNOWN) with performance data, and its exit status",
     "As the Monitoring Plugins have it: 0 OK (every case passed, notes and known deviations allowed), 1 WARNING "
     "(a case its profile expects to fail passed: the profile is out of date; notes and known deviations, with "
     "--warn-notes), 2 CRITICAL (a case failed or hung; the line names the first), 3 UNKNOWN (usage or "
     "environment error). A line per failure follows the status line.",
     true, [](const WriterSettings &s) { return std::make_unique<NagiosWriter>(s.warnNotes); }});

} // namespace

} // namespace kest::report
