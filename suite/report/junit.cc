// JUnit XML for CI systems: one testsuite, a testcase per case, each failure with the
// whole failure block. Characters XML 1.0 does not allow at all and bytes that are not
// UTF-8 are written as visible backslash escapes, so the document always parses.
#include "report/parts.hh"
#include "report/report.hh"
#include "tools/text.hh"

#include <algorithm>
#include <cmath>

namespace kest::report {

namespace {

// XML 1.0 character data (or an attribute value when `attribute`). Characters XML 1.0
// does not allow at all (C0 controls but tab, line feed and carriage return; U+FFFE,
// U+FFFF) and bytes that are not UTF-8 are written as visible backslash escapes.
std::string xmlEscaped(const std::string &s, bool attribute)
{
    std::string out;
    eachChar(
        s,
        [&](char32_t cp, const std::string &bytes) {
            switch (cp) {
            case '&': out += "&amp;"; return;
            case '<': out += "&lt;"; return;
            case '>': out += "&gt;"; return;
            case '"': out += "&quot;"; return;
            case '\'': out += "&apos;"; return;
            case '\r': out += "&#13;"; return; // a raw one would be read as a line feed
            case '\t':
            case '\n':
                // Raw in an attribute they would be read as spaces.
                if (attribute) out += "&#" + std::to_string(static_cast<unsigned>(cp)) + ";";
                else out += bytes;
                return;
            }
            if (cp < 0x20) out += "\\x" + hex(cp, 2);
            else if (cp == 0xFFFE || cp == 0xFFFF) out += "\\u" + hex(cp, 4);
            else if (isControl(cp)) out += "&#x" + hex(cp, 2) + ";"; // allowed, but kept visible
            else out += bytes;
        },
        [&](unsigned char b) { out += "\\x" + hex(b, 2); });
    return out;
}

std::string xmlText(const std::string &s) { return xmlEscaped(s, false); }
std::string xmlAttr(const std::string &s) { return xmlEscaped(s, true); }

std::string xmlSeconds(double s) { return std::isfinite(s) ? seconds3(s) : "0.000"; }

// What the server logged, a line each: "server log: xrootd, sendfile failure: ...".
std::string serverLogText(const std::vector<ServerLine> &lines)
{
    std::string text;
    for (const ServerLine &l : lines) text += "server log: " + l.daemon + ", " + l.pattern + ": " + l.line + "\n";
    return text;
}

// A testcase. Against a baseline only a moved cell is a failure (its message says from
// what), and a failure as in the baseline is skipped as known. A known deviation (XFAIL)
// is skipped with its reason, as CI servers show an expected failure; a case expected to
// fail that passed (XPASS) is a failure: the profile is out of date.
std::string testcase(const CaseResult &r)
{
    std::string classname = r.probe.empty() ? "kest" : "kest." + r.probe;
    std::string out = "    <testcase classname=\"" + xmlAttr(classname) + "\" name=\"" + xmlAttr(r.name) +
                      "\" time=\"" + xmlSeconds(r.seconds) + "\"";
    std::string body;
    const bool known = !r.baseline.empty() && !r.moved();
    const bool failed = failing(r.verdict);
    if (failed && known)
        body += std::string("      <skipped message=\"") +
                (r.verdict == Verdict::Fail ? "failed" : "an unexpected pass") + ", as in the baseline\"/>\n";
    if (r.verdict == Verdict::XFail && !r.moved())
        body += "      <skipped message=\"" + xmlAttr("known: " + r.known->reason + " (" + r.known->where + ")") + "\"/>\n";
    if (r.moved() && !failed)
        body += "      <failure message=\"moved: " + xmlAttr(shownVerdict(r)) + "\"/>\n";
    if (failed && !known) {
        std::string message = r.reasons.empty() ? "failed" : r.reasons.front();
        if (r.moved()) message = "moved: " + shownVerdict(r) + ": " + message;
        body += "      <failure message=\"" + xmlAttr(message) + "\">" + xmlText(failureBlock(r)) + "</failure>\n";
    }
    std::string text;
    if (r.verdict == Verdict::Note) text += "note: " + r.note + "\n";
    if (!r.server.empty() && (r.verdict == Verdict::Note || !failed)) text += "server: " + r.server + "\n";
    text += serverLogText(r.serverLines);
    if (!text.empty()) body += "      <system-out>" + xmlText(text) + "</system-out>\n";
    return out + (body.empty() ? "/>\n" : ">\n" + body + "    </testcase>\n");
}

// One <testsuite> holding some testcases: the target's counts, its service and kept
// files as properties.
std::string testsuite(const TargetResult &run, std::size_t tests, std::size_t failures, std::size_t errors,
                      const std::string &testcases, std::size_t skipped = 0)
{
    const std::string name = run.name.empty() ? "kest" : "kest." + run.name;
    std::string out = "  <testsuite name=\"" + xmlAttr(name) + "\" tests=\"" + std::to_string(tests) +
                      "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                      "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + xmlSeconds(run.seconds) + "\">\n";
    out += "    <properties>\n";
    out += "      <property name=\"service\" value=\"" + xmlAttr(run.service) + "\"/>\n";
    for (const auto &f : run.keptFiles) out += "      <property name=\"kept_file\" value=\"" + xmlAttr(f) + "\"/>\n";
    out += "    </properties>\n";
    const std::string seen = serverLogText(run.serverLines);
    return out + testcases + (seen.empty() ? "" : "    <system-out>" + xmlText(seen) + "</system-out>\n") +
           "  </testsuite>\n";
}

// A testcase in error: CI shows why the target's cases did not run.
std::string errorCase(const std::string &why)
{
    return "    <testcase classname=\"kest\" name=\"kest\" time=\"0.000\">\n      <error message=\"" + xmlAttr(why) +
           "\">" + xmlText(why) + "</error>\n    </testcase>\n";
}

struct Suite {
    std::string xml;
    std::size_t tests = 0, failures = 0, errors = 0;
    double seconds = 0;
};

Suite suiteOf(const TargetResult &t)
{
    Suite s;
    if (!t.notRun.empty()) {
        s.tests = s.errors = 1;
        s.xml = testsuite(t, 1, 0, 1, errorCase("not run: " + t.notRun));
        return s;
    }
    std::string testcases;
    for (const auto &r : t.cases) testcases += testcase(r);
    s.tests = t.cases.size();
    std::size_t skipped = 0;
    for (const auto &r : t.cases) {
        const bool baseline = !r.baseline.empty();
        s.failures += baseline ? (r.moved() ? 1 : 0) : (failing(r.verdict) ? 1 : 0);
        skipped += (baseline && !r.moved() && failing(r.verdict)) || (r.verdict == Verdict::XFail && !r.moved()) ? 1 : 0;
    }
    s.seconds = t.seconds;
    s.xml = testsuite(t, s.tests, s.failures, 0, testcases, skipped);
    return s;
}

// The document: <testsuites> carries the counts its schema knows (no skipped count), and
// holds one <testsuite> per target.
std::string junitDocument(const std::vector<Suite> &suites)
{
    Suite all;
    for (const Suite &s : suites) {
        all.tests += s.tests, all.failures += s.failures, all.errors += s.errors;
        all.seconds = std::max(all.seconds, s.seconds); // the targets ran at once
        all.xml += s.xml;
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"kest\" tests=\"" +
           std::to_string(all.tests) + "\" failures=\"" + std::to_string(all.failures) + "\" errors=\"" +
           std::to_string(all.errors) + "\" time=\"" + xmlSeconds(all.seconds) + "\">\n" + all.xml + "</testsuites>\n";
}

class JunitWriter : public ReportWriter {
public:
    std::string document(const std::vector<TargetResult> &run) const override
    {
        std::vector<Suite> suites;
        for (const TargetResult &t : run) suites.push_back(suiteOf(t));
        return junitDocument(suites);
    }

    // One testcase in error: CI shows why the run did not happen.
    std::string failedRun(const std::string &why, const std::string &service) const override
    {
        TargetResult none;
        none.service = service;
        Suite s;
        s.tests = s.errors = 1;
        s.xml = testsuite(none, 1, 0, 1, errorCase(why));
        return junitDocument({s});
    }
};

const RegisterFormat registered({"junit", 200, Destination::FileOrStandardOutput,
                                 "also write JUnit XML to FILE (-: print it instead of the text\nreport)",
                                 "The file is opened before the cases run, and written whole or not at all.", false,
                                 [](const WriterSettings &) { return std::make_unique<JunitWriter>(); }});

} // namespace

} // namespace kest::report
