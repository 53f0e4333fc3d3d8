// The run as metrics in the OpenMetrics text format (1.0.0): a HELP, a TYPE and, for one
// in seconds, a UNIT line for each metric, then its samples, every metric a gauge, and an
// EOF line at the end. Prometheus and node_exporter's textfile collector read it as their
// own text format (version 0.0.4), to which the UNIT and EOF lines are comments. Each target is labelled by its
// name as the options give it ("plain" for the embedded server, a URL's host), a target
// alone too, so its series keep their name from run to run; no label holds a URL or an
// error. Label values are escaped as the format has it (\\ \" \n), other control
// characters and bytes that are not UTF-8 shown as text's visible escapes.
#include "tools/remote.hh"
#include "report/parts.hh"
#include "report/report.hh"
#include "tools/text.hh"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace kest::report {

namespace {

// A label value between its quotes.
std::string labelValue(const std::string &text)
{
    std::string out;
    for (const std::string &piece : escapedPieces(text)) {
        if (piece == "\\" || piece == "\"") out += "\\" + piece;
        else if (piece == "\\n") out += piece; // a line break, as the format writes one
        else if (piece.size() > 1 && piece[0] == '\\') out += "\\" + piece; // a visible escape, kept as text
        else out += piece;
    }
    return out;
}

using Labels = std::vector<std::pair<std::string, std::string>>;

std::string sample(const std::string &metric, const Labels &labels, const std::string &value)
{
    std::string out = metric;
    for (std::size_t i = 0; i < labels.size(); ++i)
        out += (i == 0 ? "{" : ",") + labels[i].first + "=\"" + labelValue(labels[i].second) + "\"";
    return out + (labels.empty() ? "" : "}") + " " + value + "\n";
}

std::string family(const std::string &metric, const std::string &help)
{
    const std::string unit = "_seconds";
    const bool inSeconds = metric.size() > unit.size() && metric.compare(metric.size() - unit.size(), unit.size(), unit) == 0;
    return "# HELP " + metric + " " + help + "\n# TYPE " + metric + " gauge\n" +
           (inSeconds ? "# UNIT " + metric + " seconds\n" : "");
}

// The end of an OpenMetrics document.
const char *const eof = "# EOF\n";

std::string seconds(double s) { return std::isfinite(s) && s >= 0 ? seconds3(s) : "0.000"; }

std::string count(std::size_t n) { return std::to_string(n); }

// What every file holds, a run that could not happen too: kest's build, when the run
// ended and how long it took.
std::string runMetrics(std::chrono::steady_clock::time_point started)
{
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.3f", now);
    return family("kest_build_info", "The version of kest and of the XRootD client it ran with (always 1).") +
           sample("kest_build_info", {{"version", KEST_VERSION}, {"xrootd", clientVersion()}}, "1") +
           family("kest_run_duration_seconds", "Wall time of the run, from its start to its end.") +
           sample("kest_run_duration_seconds", {}, seconds(took)) +
           family("kest_run_timestamp_seconds", "When the run ended, in seconds since the Unix epoch.") +
           sample("kest_run_timestamp_seconds", {}, stamp);
}

std::string upFamily() { return family("kest_target_up", "Whether the target's service could be used and its cases ran (1) or not (0)."); }

class MetricsWriter : public ReportWriter {
public:
    explicit MetricsWriter(std::vector<std::string> targets)
        : targets_(std::move(targets)), started_(std::chrono::steady_clock::now())
    {
    }

    std::string document(const std::vector<TargetResult> &run) const override
    {
        std::string up = upFamily(), cases, success, note, known, duration, serverLines, targetLines;
        for (std::size_t i = 0; i < run.size(); ++i) {
            const TargetResult &t = run[i];
            const std::string name = targetName(t, i);
            up += sample("kest_target_up", {{"target", name}}, t.notRun.empty() ? "1" : "0");
            Counts c;
            for (const CaseResult &r : t.cases) {
                if (stoppedByTheRun(t, r)) continue; // it found nothing: no value
                const Labels labels{{"target", name}, {"case", r.name}};
                success += sample("kest_case_success", labels, failing(r.verdict) ? "0" : "1");
                note += sample("kest_case_note", labels, r.verdict == Verdict::Note ? "1" : "0");
                known += sample("kest_case_known", labels, r.verdict == Verdict::XFail ? "1" : "0");
                duration += sample("kest_case_duration_seconds", labels, seconds(r.seconds));
                serverLines += sample("kest_case_server_lines", labels, std::to_string(r.serverLines.size()));
                switch (r.verdict) {
                case Verdict::Pass: ++c.passed; break;
                case Verdict::Fail: ++c.failed; break;
                case Verdict::Note: ++c.notes; break;
                case Verdict::XFail: ++c.known; break;
                case Verdict::XPass: ++c.unexpected; break;
                }
            }
            if (t.notRun.empty())
                targetLines += sample("kest_target_server_lines", {{"target", name}}, std::to_string(t.serverLines.size()));
            cases += sample("kest_target_cases", {{"target", name}, {"verdict", "passed"}}, count(c.passed)) +
                     sample("kest_target_cases", {{"target", name}, {"verdict", "failed"}}, count(c.failed)) +
                     sample("kest_target_cases", {{"target", name}, {"verdict", "notes"}}, count(c.notes)) +
                     sample("kest_target_cases", {{"target", name}, {"verdict", "known"}}, count(c.known)) +
                     sample("kest_target_cases", {{"target", name}, {"verdict", "unexpected"}}, count(c.unexpected));
        }
        return runMetrics(started_) + up +
               family("kest_target_cases", "How many of the target's cases passed, failed, ended in a note, failed as "
                                           "its profile expects (known), or passed where it expects a failure (unexpected).") +
               cases +
               family("kest_case_success", "Whether the case passed, ended in a note or failed as its profile expects (1), "
                                           "or failed otherwise or passed where its profile expects a failure (0).") +
               success +
               family("kest_case_note", "Whether the case ended in a note: the service did what POSIX leaves open (1), or not (0).") +
               note +
               family("kest_case_known", "Whether the case failed as the target's profile expects: a known deviation (1), or not (0).") +
               known + family("kest_case_duration_seconds", "Wall time of the case: preparing its file, the probe, the checks.") +
               duration +
               family("kest_case_server_lines", "How many lines telling of a fault the service's daemons logged of the case.") +
               serverLines +
               family("kest_target_server_lines", "How many lines telling of a fault the service's daemons logged while the "
                                                  "target's cases ran that name none of its cases.") +
               targetLines + eof;
    }

    // The run could not happen: no target ran. Why is on standard error.
    std::string failedRun(const std::string & /*why*/, const std::string & /*service*/) const override
    {
        std::string up = upFamily();
        for (const std::string &name : targets_) up += sample("kest_target_up", {{"target", name}}, "0");
        return runMetrics(started_) + up + eof;
    }

private:
    // The runner names a target alone ""; the options gave it a name all the same.
    std::string targetName(const TargetResult &t, std::size_t i) const
    {
        if (!t.name.empty()) return t.name;
        return i < targets_.size() ? targets_[i] : "plain";
    }

    std::vector<std::string> targets_;
    std::chrono::steady_clock::time_point started_;
};

const RegisterFormat registered(
    {"openmetrics", 230, Destination::FileOrStandardOutput,
     "also write the results as OpenMetrics to FILE, for Prometheus\nand node_exporter's textfile collector (-: print them instead of\nthe text report)",
     "OpenMetrics text, which Prometheus reads as its own text format: kest_case_success (1 passed, note or known deviation, 0 failed or unexpected "
     "pass), kest_case_note, kest_case_known and "
     "kest_case_duration_seconds and kest_case_server_lines (the lines its server logged of it) per case and "
     "target; kest_target_up (0 when its cases could not run), kest_target_server_lines (those naming no case) "
     "and kest_target_cases by verdict per target; kest_run_duration_seconds, kest_run_timestamp_seconds and "
     "kest_build_info. The target label is the target's name, \"plain\" for the embedded server. The file "
     "is written beside its place and moved there whole.",
     false, [](const WriterSettings &s) { return std::make_unique<MetricsWriter>(s.targets); }});

} // namespace

} // namespace kest::report
