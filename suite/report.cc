// What kest prints about a run: a live line per case while it runs, then one report, as
// text for the operator's terminal, TAP for prove, JSON for scripts or JUnit XML for CI.
//
// Everything shown comes from probes and from the service under test, so any string may
// hold line breaks, control bytes, quotes or bytes that are not UTF-8. Each format
// escapes them its own way: the text report and TAP keep every value on one line with
// backslash escapes (and nothing reaches the terminal as a control sequence), JSON and
// XML stay parseable, and every output is valid UTF-8.
#include "report.hh"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace kest {

const char *verdictName(Verdict v)
{
    switch (v) {
    case Verdict::Pass: return "PASS";
    case Verdict::Fail: return "FAIL";
    case Verdict::Note: return "NOTE";
    }
    return "FAIL";
}

std::string Ending::describe() const
{
    switch (kind) {
    case Kind::Status: return "status " + std::to_string(value);
    case Kind::Signal: return "signal " + std::to_string(value);
    case Kind::Hung: return "hung";
    case Kind::NotRun: return "not run";
    }
    return "not run";
}

std::string TracedCall::field(const std::string &key) const
{
    for (const auto &kv : fields)
        if (kv.first == key) return kv.second;
    return "";
}

namespace {

// A duration in microseconds as milliseconds: exact to the microsecond, with at least
// two decimals ("0.35", "0.001", "12.00"). Empty when `us` is not a whole number >= 0.
std::string microsAsMillis(const std::string &us)
{
    if (us.empty() || us.find_first_not_of("0123456789") != std::string::npos) return "";
    unsigned long long n = 0;
    auto [end, ec] = std::from_chars(us.data(), us.data() + us.size(), n);
    if (ec != std::errc() || end != us.data() + us.size()) return "";
    std::string frac = std::to_string(n % 1000);
    frac.insert(0, 3 - frac.size(), '0');
    if (frac.back() == '0') frac.pop_back();
    return std::to_string(n / 1000) + "." + frac;
}

} // namespace

std::string TracedCall::describe() const
{
    std::string args, result, us, fault;
    bool hasResult = false, hasUs = false;
    for (const auto &[key, value] : fields) {
        if (key == "result") {
            if (!hasResult) result = value;
            hasResult = true;
        } else if (key == "us") {
            if (!hasUs) us = value;
            hasUs = true;
        } else if (key == "fault") {
            fault = value;
        } else {
            if (!args.empty()) args += ", ";
            args += key + "=" + value;
        }
    }
    std::string out = name + "(" + args + ")";
    if (hasResult) out += " = " + result;
    if (hasUs) {
        std::string ms = microsAsMillis(us);
        out += ms.empty() ? "  [us=" + us + "]" : "  [" + ms + " ms]";
    }
    if (fault == "1") out += "  (injected)";
    return out;
}

namespace {

// ---- characters --------------------------------------------------------------------

// The code point of the well-formed UTF-8 sequence starting at s[i] and its length in
// bytes; length 0 when none starts there (a stray continuation byte, a sequence cut
// short, an overlong form, a surrogate, or a value beyond U+10FFFF).
struct Decoded {
    char32_t cp;
    std::size_t len;
};

Decoded decodeAt(const std::string &s, std::size_t i)
{
    unsigned char b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len;
    char32_t cp, least;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, least = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, least = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, least = 0x10000;
    } else {
        return {0, 0};
    }
    if (i + len > s.size()) return {0, 0};
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, len};
}

std::string hex(unsigned long v, int digits)
{
    static const char digitChars[] = "0123456789ABCDEF";
    std::string out(digits, '0');
    for (int k = digits - 1; k >= 0; --k, v >>= 4) out[k] = digitChars[v & 0xF];
    return out;
}

// Calls emit(cp, bytes) for each well-formed character of s and bad(byte) for each byte
// that is not part of one.
template <typename Emit, typename Bad> void eachChar(const std::string &s, Emit emit, Bad bad)
{
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decodeAt(s, i);
        if (d.len == 0) {
            bad(static_cast<unsigned char>(s[i]));
            ++i;
        } else {
            emit(d.cp, s.substr(i, d.len));
            i += d.len;
        }
    }
}

bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// One line for a terminal: line breaks, tabs, control characters (C0, DEL and C1) and
// bytes that are not UTF-8 become backslash escapes. `quoted` also escapes '"' and '\'
// and puts the result in double quotes, so that empty and blank values are visible.
std::string oneLine(const std::string &s, bool quoted = false)
{
    std::string out = quoted ? "\"" : "";
    eachChar(
        s,
        [&](char32_t cp, const std::string &bytes) {
            if (cp == '\n') out += "\\n";
            else if (cp == '\t') out += "\\t";
            else if (cp == '\r') out += "\\r";
            else if (cp < 0x80 && isControl(cp)) out += "\\x" + hex(cp, 2);
            else if (isControl(cp)) out += "\\u" + hex(cp, 4);
            else if (quoted && (cp == '"' || cp == '\\')) out += "\\" + bytes;
            else out += bytes;
        },
        [&](unsigned char b) { out += "\\x" + hex(b, 2); });
    if (quoted) out += "\"";
    return out;
}

std::string quoted(const std::string &s) { return oneLine(s, true); }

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

// A JSON string. A byte that is not UTF-8 becomes \u00NN (the code point of that value),
// so the document is always valid UTF-8.
std::string jsonString(const std::string &s)
{
    std::string out = "\"";
    eachChar(
        s,
        [&](char32_t cp, const std::string &bytes) {
            switch (cp) {
            case '"': out += "\\\""; return;
            case '\\': out += "\\\\"; return;
            case '\n': out += "\\n"; return;
            case '\t': out += "\\t"; return;
            case '\r': out += "\\r"; return;
            case '\b': out += "\\b"; return;
            case '\f': out += "\\f"; return;
            }
            // U+2028 and U+2029 are valid JSON but end a line in JavaScript.
            if (isControl(cp) || cp == 0x2028 || cp == 0x2029) out += "\\u" + hex(cp, 4);
            else out += bytes;
        },
        [&](unsigned char b) { out += "\\u00" + hex(b, 2); });
    return out + "\"";
}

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

// ---- layout ------------------------------------------------------------------------

// Columns a (valid UTF-8) string takes: one per character.
std::size_t width(const std::string &s)
{
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string padRight(const std::string &s, std::size_t w)
{
    std::size_t n = width(s);
    return n >= w ? s : s + std::string(w - n, ' ');
}

std::string padLeft(const std::string &s, std::size_t w)
{
    std::size_t n = width(s);
    return n >= w ? s : std::string(w - n, ' ') + s;
}

// A number with a fixed count of decimals, whatever the process's locale.
std::string fixed(double v, int decimals)
{
    char buf[512];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buf, end) : "?";
}

std::string seconds3(double s) { return fixed(s, 3); }

struct Counts {
    std::size_t passed = 0, failed = 0, notes = 0;
};

Counts count(const std::vector<CaseResult> &results)
{
    Counts c;
    for (const auto &r : results) {
        if (r.verdict == Verdict::Pass) ++c.passed;
        else if (r.verdict == Verdict::Note) ++c.notes;
        else ++c.failed;
    }
    return c;
}

// "kest: 4 cases: 1 passed, 2 failed, 1 note in 3.25 s (root://host:1094)"
std::string totalLine(const std::vector<CaseResult> &results, const RunSummary &summary)
{
    Counts c = count(results);
    std::string line = "kest: " + std::to_string(results.size()) + (results.size() == 1 ? " case: " : " cases: ") + std::to_string(c.passed) +
                       " passed, " + std::to_string(c.failed) + " failed, " + std::to_string(c.notes) +
                       (c.notes == 1 ? " note in " : " notes in ") + fixed(summary.seconds, 2) + " s";
    if (summary.rounds > 1) line += ", " + std::to_string(summary.rounds) + " rounds";
    if (!summary.service.empty()) line += " (" + oneLine(summary.service) + ")";
    return line;
}

// The calls of a case, one per line, indented; "none recorded" when there are none.
std::string callLines(const CaseResult &r, const std::string &indent)
{
    if (r.calls.empty()) return indent + "none recorded\n";
    std::string out;
    for (const auto &call : r.calls) out += indent + oneLine(call.describe()) + "\n";
    return out;
}

// Everything about a failed case, for the text report and JUnit: what it is, how the
// probe ended and what it printed against what was expected, why it failed, its calls.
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

// The last column of the summary table: why a case failed (its first reason, with how
// many more there are), what a NOTE noted, and the data server that held the file.
std::string detail(const CaseResult &r)
{
    std::string d;
    if (r.verdict == Verdict::Fail && !r.reasons.empty()) {
        d = oneLine(r.reasons.front());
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

std::string summaryTable(const std::vector<CaseResult> &results)
{
    struct Row {
        std::string name, probe, verdict, time, detail;
    };
    std::vector<Row> rows{{"case", "probe", "verdict", "time", "detail"}};
    for (const auto &r : results)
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

std::string jsonNumber(double v) { return std::isfinite(v) ? seconds3(v) : "null"; }

std::string jsonEnding(const Ending &e)
{
    const char *kind = "not run";
    switch (e.kind) {
    case Ending::Kind::Status: kind = "status"; break;
    case Ending::Kind::Signal: kind = "signal"; break;
    case Ending::Kind::Hung: kind = "hung"; break;
    case Ending::Kind::NotRun: kind = "not run"; break;
    }
    bool hasValue = e.kind == Ending::Kind::Status || e.kind == Ending::Kind::Signal;
    return std::string("{\"kind\": ") + jsonString(kind) + ", \"value\": " + (hasValue ? std::to_string(e.value) : "null") + "}";
}

std::string jsonStrings(const std::vector<std::string> &items, const std::string &indent)
{
    if (items.empty()) return "[]";
    std::string out = "[\n";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += indent + "  " + jsonString(items[i]) + (i + 1 < items.size() ? ",\n" : "\n");
    return out + indent + "]";
}

std::string jsonCall(const TracedCall &call)
{
    std::string out = "{\"name\": " + jsonString(call.name) + ", \"fields\": {";
    for (std::size_t i = 0; i < call.fields.size(); ++i)
        out += (i ? ", " : "") + jsonString(call.fields[i].first) + ": " + jsonString(call.fields[i].second);
    return out + "}}";
}

std::string jsonCase(const CaseResult &r)
{
    const std::string in = "      ";
    std::string out = "    {\n";
    out += in + "\"name\": " + jsonString(r.name) + ",\n";
    out += in + "\"probe\": " + jsonString(r.probe) + ",\n";
    out += in + "\"what\": " + jsonString(r.what) + ",\n";
    out += in + "\"url\": " + jsonString(r.url) + ",\n";
    out += in + "\"verdict\": " + jsonString(verdictName(r.verdict)) + ",\n";
    out += in + "\"seconds\": " + jsonNumber(r.seconds) + ",\n";
    out += in + "\"probe_seconds\": " + jsonNumber(r.probeSeconds) + ",\n";
    out += in + "\"expected\": {\"ending\": " + jsonEnding(r.expectedEnd) + ", \"stderr\": " + jsonString(r.expectedErr) + "},\n";
    out += in + "\"seen\": {\"ending\": " + jsonEnding(r.seenEnd) + ", \"stderr\": " + jsonString(r.seenErr) +
           ", \"stdout\": " + jsonString(r.seenOut) + "},\n";
    out += in + "\"reasons\": " + jsonStrings(r.reasons, in) + ",\n";
    out += in + "\"note\": " + jsonString(r.note) + ",\n";
    out += in + "\"server\": " + jsonString(r.server) + ",\n";
    out += in + "\"calls\": ";
    if (r.calls.empty()) {
        out += "[]\n";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < r.calls.size(); ++i)
            out += in + "  " + jsonCall(r.calls[i]) + (i + 1 < r.calls.size() ? ",\n" : "\n");
        out += in + "]\n";
    }
    return out + "    }";
}

std::string xmlSeconds(double s) { return std::isfinite(s) ? seconds3(s) : "0.000"; }

} // namespace

std::string liveLine(const CaseResult &r)
{
    // Names up to 28 columns keep the times aligned; a longer one still leaves a space.
    std::string name = padRight(oneLine(r.name), 28);
    std::string time = seconds3(r.seconds);
    std::size_t gap = time.size() < 7 ? 7 - time.size() : 0;
    if (gap == 0 && name.back() != ' ') gap = 1;
    return std::string(verdictName(r.verdict)) + "  " + name + std::string(gap, ' ') + time + " s\n";
}

std::string textReport(const std::vector<CaseResult> &results, const RunSummary &summary, bool showTraces)
{
    std::string out = summaryTable(results);
    for (const auto &r : results)
        if (r.verdict == Verdict::Fail) out += "\n" + failureBlock(r);
    if (showTraces)
        for (const auto &r : results)
            out += "\ncalls of " + oneLine(r.name) + " (" + verdictName(r.verdict) + "):\n" + callLines(r, "    ");
    if (!summary.keptFiles.empty()) {
        out += "\nkept files:\n";
        for (const auto &f : summary.keptFiles) out += "  " + oneLine(f) + "\n";
    }
    return out + "\n" + totalLine(results, summary) + "\n";
}

std::string tapReport(const std::vector<CaseResult> &results, const RunSummary &summary, bool showTraces)
{
    std::string out = "TAP version 13\n1.." + std::to_string(results.size()) + "\n";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const CaseResult &r = results[i];
        bool failed = r.verdict == Verdict::Fail;
        out += std::string(failed ? "not ok " : "ok ") + std::to_string(i + 1) + " - " + tapDescription(r.name) + "\n";
        if (failed) {
            // The diagnostic block must follow its test line directly.
            out += "  ---\n";
            out += "  message: " + yamlQuoted(r.reasons.empty() ? r.what : r.reasons.front()) + "\n";
            out += "  severity: fail\n";
            out += "  what: " + yamlQuoted(r.what) + "\n";
            out += "  probe: " + yamlQuoted(r.probe) + "\n";
            out += "  url: " + yamlQuoted(r.url) + "\n";
            if (!r.server.empty()) out += "  server: " + yamlQuoted(r.server) + "\n";
            out += "  seconds: " + seconds3(r.seconds) + "\n";
            out += "  expected:\n";
            out += "    ending: " + yamlQuoted(r.expectedEnd.describe()) + "\n";
            out += "    stderr: " + yamlQuoted(r.expectedErr) + "\n";
            out += "  seen:\n";
            out += "    ending: " + yamlQuoted(r.seenEnd.describe()) + "\n";
            out += "    stderr: " + yamlQuoted(r.seenErr) + "\n";
            out += "    stdout: " + yamlQuoted(r.seenOut) + "\n";
            if (r.reasons.empty()) {
                out += "  reasons: []\n";
            } else {
                out += "  reasons:\n";
                for (const auto &reason : r.reasons) out += "    - " + yamlQuoted(reason) + "\n";
            }
            if (r.calls.empty()) {
                out += "  calls: []\n";
            } else {
                out += "  calls:\n";
                for (const auto &call : r.calls) out += "    - " + yamlQuoted(call.describe()) + "\n";
            }
            out += "  ...\n";
        }
        if (r.verdict == Verdict::Note) out += "# note: " + oneLine(r.note) + "\n";
        if (showTraces) {
            out += "# calls of " + oneLine(r.name) + ":\n";
            out += callLines(r, "#     ");
        }
    }
    if (!summary.keptFiles.empty()) {
        out += "# kept files:\n";
        for (const auto &f : summary.keptFiles) out += "#   " + oneLine(f) + "\n";
    }
    return out + "# " + totalLine(results, summary) + "\n";
}

std::string jsonReport(const std::vector<CaseResult> &results, const RunSummary &summary)
{
    Counts c = count(results);
    std::string out = "{\n";
    out += "  \"service\": " + jsonString(summary.service) + ",\n";
    out += "  \"seconds\": " + jsonNumber(summary.seconds) + ",\n";
    out += "  \"rounds\": " + std::to_string(summary.rounds) + ",\n";
    out += "  \"summary\": {\"cases\": " + std::to_string(results.size()) + ", \"passed\": " + std::to_string(c.passed) +
           ", \"failed\": " + std::to_string(c.failed) + ", \"notes\": " + std::to_string(c.notes) + "},\n";
    if (results.empty()) {
        out += "  \"cases\": [],\n";
    } else {
        out += "  \"cases\": [\n";
        for (std::size_t i = 0; i < results.size(); ++i)
            out += jsonCase(results[i]) + (i + 1 < results.size() ? ",\n" : "\n");
        out += "  ],\n";
    }
    out += "  \"kept_files\": " + jsonStrings(summary.keptFiles, "  ") + "\n";
    return out + "}\n";
}

std::string junitReport(const std::vector<CaseResult> &results, const RunSummary &summary)
{
    Counts c = count(results);
    std::string counts = "tests=\"" + std::to_string(results.size()) + "\" failures=\"" + std::to_string(c.failed) +
                         "\" errors=\"0\" skipped=\"0\" time=\"" + xmlSeconds(summary.seconds) + "\"";
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"kest\" " + counts + ">\n";
    out += "  <testsuite name=\"kest\" " + counts + ">\n";
    out += "    <properties>\n";
    out += "      <property name=\"service\" value=\"" + xmlAttr(summary.service) + "\"/>\n";
    for (const auto &f : summary.keptFiles) out += "      <property name=\"kept_file\" value=\"" + xmlAttr(f) + "\"/>\n";
    out += "    </properties>\n";
    for (const auto &r : results) {
        std::string classname = r.probe.empty() ? "kest" : "kest." + r.probe;
        out += "    <testcase classname=\"" + xmlAttr(classname) + "\" name=\"" + xmlAttr(r.name) + "\" time=\"" +
               xmlSeconds(r.seconds) + "\"";
        std::string body;
        if (r.verdict == Verdict::Fail) {
            std::string message = r.reasons.empty() ? "failed" : r.reasons.front();
            body += "      <failure message=\"" + xmlAttr(message) + "\">" + xmlText(failureBlock(r)) + "</failure>\n";
        }
        if (r.verdict == Verdict::Note || (!r.server.empty() && r.verdict != Verdict::Fail)) {
            std::string text;
            if (r.verdict == Verdict::Note) text += "note: " + r.note + "\n";
            if (!r.server.empty()) text += "server: " + r.server + "\n";
            body += "      <system-out>" + xmlText(text) + "</system-out>\n";
        }
        out += body.empty() ? "/>\n" : ">\n" + body + "    </testcase>\n";
    }
    out += "  </testsuite>\n";
    return out + "</testsuites>\n";
}

} // namespace kest
