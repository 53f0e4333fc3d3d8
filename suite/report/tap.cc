// TAP version 13, as prove reads it: one test line per case, a YAML diagnostic block
// under each failure, notes, calls and kept files as comments, the total as the last.
#include "report/parts.hh"
#include "report/report.hh"
#include "tools/text.hh"

namespace kest::report {

namespace {

// A YAML double-quoted scalar, within what TAP::Parser's YAML reader decodes: \" \\ \n
// \t \r and \xNN. A byte that is not UTF-8 becomes \xNN, which reads back as U+00NN.
std::string yamlQuoted(const std::string &s)
{
    std::string out = "\"";
    eachChar(
        s,
        [&](char32_t cp, const std::string &bytes) {
            if (cp == '\n') out += "\\n";
            else if (cp == '\t') out += "\\t";
            else if (cp == '\r') out += "\\r";
            else if (cp == '"' || cp == '\\') out += "\\" + bytes;
            else if (isControl(cp)) out += "\\x" + hex(cp, 2);
            else if (cp == 0x2028 || cp == 0x2029 || cp == 0xFFFE || cp == 0xFFFF) out += "\\u" + hex(cp, 4);
            else out += bytes;
        },
        [&](unsigned char b) { out += "\\x" + hex(b, 2); });
    return out + "\"";
}

// A TAP test description: one line, with '#' (which would start a directive) and '\'
// escaped as TAP reads them.
std::string tapDescription(const std::string &name)
{
    std::string out;
    for (char c : oneLine(name)) {
        if (c == '#' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The diagnostic block of a failed case; it must follow its test line directly.
std::string diagnostics(const CaseResult &r)
{
    std::string out = "  ---\n";
    out += "  message: " + yamlQuoted(r.reasons.empty() ? r.what : r.reasons.front()) + "\n";
    out += "  severity: fail\n";
    out += "  what: " + yamlQuoted(r.what) + "\n";
    out += "  probe: " + yamlQuoted(r.probe) + "\n";
    out += "  url: " + yamlQuoted(r.url) + "\n";
    if (!r.server.empty()) out += "  server: " + yamlQuoted(r.server) + "\n";
    out += "  seconds: " + seconds3(r.seconds) + "\n";
    if (r.hasProbeRun()) {
        out += "  expected:\n";
        out += "    ending: " + yamlQuoted(r.expectedEnd.describe()) + "\n";
        out += "    stderr: " + yamlQuoted(r.expectedErr) + "\n";
        out += "  seen:\n";
        out += "    ending: " + yamlQuoted(r.seenEnd.describe()) + "\n";
        out += "    stderr: " + yamlQuoted(r.seenErr) + "\n";
        out += "    stdout: " + yamlQuoted(r.seenOut) + "\n";
    }
    if (r.known) out += "  known: " + yamlQuoted(r.known->outcome + ": " + r.known->reason + " (" + r.known->where + ")") + "\n";
    if (r.reasons.empty()) {
        out += "  reasons: []\n";
    } else {
        out += "  reasons:\n";
        for (const auto &reason : r.reasons) out += "    - " + yamlQuoted(reason) + "\n";
    }
    // A finding of kest explore has no calls of a probe: its reproducer is among the reasons.
    if (!r.hasProbeRun()) return out + "  ...\n";
    if (r.calls.empty()) {
        out += "  calls: []\n";
    } else {
        out += "  calls:\n";
        for (const auto &call : r.calls) out += "    - " + yamlQuoted(call.describe()) + "\n";
    }
    return out + "  ...\n";
}

// What the server logged, a comment each: "# server log: xrootd, sendfile failure: ...".
std::string serverComments(const std::vector<ServerLine> &lines)
{
    std::string out;
    for (const ServerLine &l : lines)
        out += "# server log: " + oneLine(l.daemon) + ", " + oneLine(l.pattern) + ": " + oneLine(l.line) + "\n";
    return out;
}

class TapWriter : public ReportWriter {
public:
    explicit TapWriter(bool showTraces) : showTraces_(showTraces) {}

    // One plan for every case of every target, named "target/case"; a target that did not
    // run is one failed test that says why; the totals end it, a comment per target.
    std::string document(const std::vector<TargetResult> &run) const override
    {
        std::size_t tests = 0;
        for (const TargetResult &t : run) tests += t.notRun.empty() ? t.cases.size() : 1;
        std::string out = "TAP version 13\n1.." + std::to_string(tests) + "\n";
        std::size_t n = 0;
        for (const TargetResult &t : run) {
            if (!t.notRun.empty()) {
                out += "not ok " + std::to_string(++n) + " - " + tapDescription(t.name) + "\n";
                out += "  ---\n  message: " + yamlQuoted("not run: " + t.notRun) + "\n  severity: fail\n  ...\n";
                continue;
            }
            for (const CaseResult &r : t.cases) out += test(++n, t.name, r);
            if (!t.serverLines.empty())
                out += "# the server logged, naming no case" + (t.name.empty() ? std::string() : " of " + oneLine(t.name)) +
                       ":\n" + serverComments(t.serverLines);
            if (!t.keptFiles.empty()) {
                out += "# kept files" + (t.name.empty() ? std::string() : " on " + oneLine(t.name)) + ":\n";
                for (const auto &f : t.keptFiles) out += "#   " + oneLine(f) + "\n";
            }
        }
        for (const TargetResult &t : run) out += "# " + totalLine(t) + "\n";
        return out;
    }

    // prove stops at once and fails the run, saying why.
    std::string failedRun(const std::string &why, const std::string & /*service*/) const override
    {
        return "TAP version 13\nBail out! " + oneLine(why) + "\n";
    }

private:
    // Against a baseline only a moved cell is "not ok"; a failure as in the baseline is a
    // known one, "not ok" with the TODO directive, which prove does not count. So is a
    // known deviation (XFAIL); a case expected to fail that passed (XPASS) is "ok" with
    // the TODO directive, which prove reports as unexpectedly succeeded.
    std::string test(std::size_t n, const std::string &target, const CaseResult &r) const
    {
        const bool failed = r.verdict == Verdict::Fail, known = !r.baseline.empty() && !r.moved();
        const bool xfail = r.verdict == Verdict::XFail, xpass = r.verdict == Verdict::XPass;
        const std::string name = qualifiedName(target, r.name);
        std::string directive;
        if (xfail && !r.moved()) directive = " # TODO known: " + tapDescription(r.known->reason);
        else if (xpass && !r.moved()) directive = " # TODO the profile expects " + tapDescription(r.known->outcome);
        else if (failed && known) directive = " # TODO failed, as in the baseline";
        std::string out = std::string(failed || xfail || r.moved() ? "not ok " : "ok ") + std::to_string(n) + " - " +
                          tapDescription(name) + directive +
                          (r.moved() ? " (moved: " + shownVerdict(r) + ")" : "") + "\n";
        if (failed) out += diagnostics(r);
        if (xpass) out += "# " + oneLine(r.reasons.front()) + "\n";
        if (xfail) out += "# known (" + oneLine(r.known->where) + "): " + oneLine(r.known->reason) + "\n";
        if (r.verdict == Verdict::Note) out += "# note: " + oneLine(r.note) + "\n";
        out += serverComments(r.serverLines);
        if (showTraces_) {
            out += "# calls of " + oneLine(name) + ":\n";
            out += callLines(r, "#     ");
        }
        return out;
    }

    bool showTraces_;
};

const RegisterFormat registered({"tap", 150, Destination::StandardOutput,
                                 "print TAP (for prove) instead of the text report", nullptr, false,
                                 [](const WriterSettings &s) { return std::make_unique<TapWriter>(s.showTraces); }});

} // namespace

} // namespace kest::report
