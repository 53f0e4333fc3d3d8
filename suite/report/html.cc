// An HTML report a person would rather look at, and can attach to a ticket: one file with
// its style inside, no script, font or image from anywhere else. The total verdict first,
// the table of cases (a matrix of cases and targets when there are several), then each
// failure: how the probe ended and what it printed against what was expected, the file's
// size, the bytes around the first difference side by side, and the calls on a timeline.
// Every value is escaped: markup characters as entities, control characters and bytes
// that are not UTF-8 as visible backslash escapes (see text.hh).
#include "report/parts.hh"
#include "report/report.hh"
#include "tools/text.hh"

#include <algorithm>

namespace kest::report {

namespace {

// One escaped piece as HTML text.
std::string entity(const std::string &piece)
{
    // A piece is compared whole, so a markup character is only replaced when it arrives as a piece
    // of its own; "&" inside a longer piece would go out as it is. Quotes are replaced too, so the
    // result also fits in a double-quoted attribute.
    if (piece == "&") return "&amp;";
    if (piece == "<") return "&lt;";
    if (piece == ">") return "&gt;";
    if (piece == "\"") return "&quot;";
    if (piece == "'") return "&#39;";
    return piece;
}

// A value on one line.
std::string html(const std::string &text)
{
    // Control characters and invalid bytes are made visible before the entities are put in. The
    // other order would hand finished entities such as "&lt;" to the escaping.
    std::string out;
    for (const std::string &piece : escapedPieces(text)) out += entity(piece);
    return out;
}

// A value of several lines, for <pre>: each line escaped, the breaks kept; an empty one
// says so.
std::string htmlLines(const std::string &text)
{
    if (text.empty()) return "<em>nothing</em>";
    std::string out;
    // The text is cut at line feeds before html() sees it, since html() is for a value on one
    // line. For "a\nb" the turns take [0,1) and [2,3). The last line has no line feed, so find()
    // gives npos and min() turns that into the text's size. A final line feed is kept and adds no
    // further line.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        out += html(text.substr(start, end - start)) + (end < text.size() ? "\n" : "");
        start = end + 1;
    }
    return out;
}

// The class names PASS, FAIL, NOTE, XFAIL and XPASS must match what verdictName() returns, because
// verdictCell() and failure() use its result as the class. The banner has colours for three of
// them only, the three document() chooses from. min-width keeps a bar visible when its call took
// almost no time.
const char *style = R"(
body { font: 14px/1.45 system-ui, sans-serif; margin: 2em auto; max-width: 72em; color: #1d1d1f; padding: 0 1em; }
h1 { font-size: 2.4em; margin: 0; }
.banner { padding: 1em 1.5em; border-radius: 8px; margin-bottom: 1.5em; color: #fff; }
.banner.PASS { background: #1a7f37; } .banner.FAIL { background: #c9252d; } .banner.NOTE { background: #9a6700; }
.banner p { margin: .3em 0 0; }
table { border-collapse: collapse; margin: .5em 0 1.5em; }
th, td { text-align: left; padding: .25em .7em; border-bottom: 1px solid #e1e4e8; vertical-align: top; }
td.PASS, span.PASS { background: #dafbe1; color: #116329; font-weight: 600; }
td.FAIL, span.FAIL { background: #ffebe9; color: #a40e26; font-weight: 600; }
td.NOTE, span.NOTE { background: #fff8c5; color: #7d4e00; font-weight: 600; }
td.XFAIL, span.XFAIL { background: #eaeef2; color: #424a53; font-weight: 600; }
td.XPASS, span.XPASS { background: #fbefff; color: #8250df; font-weight: 600; }
td.none { color: #6e7781; }
.moved { outline: 2px solid #0969da; }
article { border: 1px solid #d0d7de; border-radius: 8px; padding: .5em 1.2em 1em; margin: 1em 0; }
dl { display: grid; grid-template-columns: 11em 1fr; gap: .2em 1em; }
dt { color: #57606a; } dd { margin: 0; }
pre, code, .hex td { font-family: ui-monospace, monospace; font-size: 13px; }
pre { background: #f6f8fa; padding: .4em .6em; margin: 0; white-space: pre-wrap; word-break: break-all; }
.hex td { padding: .1em .5em; border: none; }
.hex .diff { background: #ffb8b0; font-weight: 700; }
.calls .bar { position: relative; width: 24em; height: .9em; background: #f6f8fa; }
.calls .bar span { position: absolute; top: 0; bottom: 0; background: #54aeff; min-width: 1px; }
)";

// One table cell for a verdict. Its class comes from verdictName() and its text from
// shownVerdict(), so the wording can differ without losing the colour. `href` is an id without
// '#', inserted unescaped, so it must be made by anchor(); an empty one gives plain text.
std::string verdictCell(const CaseResult &r, const std::string &href)
{
    const std::string v = verdictName(r.verdict);
    std::string text = html(shownVerdict(r));
    if (!href.empty()) text = "<a href=\"#" + href + "\">" + text + "</a>";
    return "<td class=\"" + v + (r.moved() ? " moved" : "") + "\">" + text + "</td>";
}

// The id of a case within the page. Links and their targets both get it here, so a change to the
// scheme reaches both sides.
std::string anchor(const std::string &target, const std::string &name)
{
    std::string id = "case-" + qualifiedName(target, name);
    // Whatever is not a letter, digit, '-' or '_' becomes '_', so the id needs no escaping in an
    // attribute or after '#': "read 5.bin" turns into "read_5_bin". The cast is needed because
    // isalnum() is undefined for negative char values.
    for (char &c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
    return id;
}

// Where a verdict's cell links to: a failure's details, or a known deviation's reason.
std::string linkOf(const std::string &target, const CaseResult &r)
{
    // The ids returned here must exist in the page: failure() puts the first on its article, and
    // document() puts the "known-" one on a row of known deviations. Other verdicts have no
    // details to go to, and the empty string makes verdictCell() leave out the link.
    if (failing(r.verdict)) return anchor(target, r.name);
    if (r.verdict == Verdict::XFail) return "known-" + anchor(target, r.name);
    return "";
}

// The table for a run with a single target, which has room for time and detail columns that the
// matrix leaves out.
std::string casesTable(const TargetResult &t)
{
    std::string out = "<table class=\"cases\"><tr><th>case</th><th>probe</th><th>verdict</th><th>time</th><th>detail</th></tr>\n";
    for (const CaseResult &r : t.cases) {
        // One line of explanation, chosen by verdict first: a NOTE shows its note and an XFAIL its
        // known reason, even if reasons were recorded. The rest show their first reason, or
        // nothing. An XFAIL case must have `known` set, as it is dereferenced unchecked.
        const std::string detail = r.verdict == Verdict::Note    ? r.note
                                   : r.verdict == Verdict::XFail ? "known: " + r.known->reason
                                   : r.reasons.empty()           ? ""
                                                                 : r.reasons.front();
        out += "<tr><td>" + html(r.name) + "</td><td>" + html(r.probe) + "</td>" + verdictCell(r, linkOf(t.name, r)) + "<td>" +
               seconds3(r.seconds) + " s</td><td>" + html(detail) + "</td></tr>\n";
    }
    return out + "</table>\n";
}

// One row per case name and one column per target. The header and the rows walk `run` in the same
// order, which is what keeps a verdict under its own target.
std::string matrixTable(const std::vector<TargetResult> &run)
{
    std::string out = "<table class=\"matrix\"><tr><th>case</th>";
    for (const TargetResult &t : run) out += "<th>" + html(t.name) + "</th>";
    out += "</tr>\n";
    for (const std::string &name : caseNames(run)) {
        out += "<tr><td>" + html(name) + "</td>";
        for (const TargetResult &t : run) {
            const CaseResult *r = findCase(t, name);
            // A target without the case: it did not run at all, or the case is another's own.
            out += r ? verdictCell(*r, linkOf(t.name, *r))
                     : t.cases.empty() ? "<td class=\"none\">not run</td>" : "<td class=\"none\">-</td>";
        }
        out += "</tr>\n";
    }
    return out + "</table>\n";
}

// Two hex digits, or two dots past the end of `bytes`, so a shorter side keeps the same columns as
// the longer one.
std::string hexByte(const std::string &bytes, std::size_t i)
{
    return i < bytes.size() ? hex(static_cast<unsigned char>(bytes[i]), 2) : "··";
}

// The bytes around the first difference, 16 a row, expected and seen side by side, the
// bytes that differ marked.
std::string hexWindow(const ByteWindow &w)
{
    std::string out = "<table class=\"hex\"><tr><th>offset</th><th>expected</th><th>seen</th></tr>\n";
    // The longer side sets the number of rows. With 20 bytes expected and 17 seen there are two
    // rows; in the second, byte 16 is compared, and 17 to 19 are marked as different, with dots on
    // the seen side.
    const std::size_t n = std::max(w.expected.size(), w.seen.size());
    for (std::size_t row = 0; row < n; row += 16) {
        std::string expected, seen;
        for (std::size_t i = row; i < std::min(row + 16, n); ++i) {
            // The two length tests come first so that neither string is indexed past its end.
            const bool differs = i >= w.expected.size() || i >= w.seen.size() || w.expected[i] != w.seen[i];
            const std::string open = differs ? "<span class=\"diff\">" : "", close = differs ? "</span>" : "";
            expected += open + hexByte(w.expected, i) + close + " ";
            seen += open + hexByte(w.seen, i) + close + " ";
        }
        // The offset is decimal and counts from the start of the file, not of the window: a window
        // at 4096 labels its second row 4112.
        out += "<tr><td>" + std::to_string(w.offset + row) + "</td><td>" + expected + "</td><td>" + seen + "</td></tr>\n";
    }
    return out + "</table>\n";
}

// The calls, each with its duration as a bar on the probe's timeline.
std::string callTimeline(const CaseResult &r)
{
    if (r.calls.empty()) return "<p>No call recorded.</p>\n";
    // Holds one entry per call, in the order of r.calls, so that both can be read with the same
    // index below.
    std::vector<double> us;
    double total = 0;
    for (const TracedCall &c : r.calls) {
        const std::string v = c.field("us");
        // A missing duration, or one that is not made of digits alone, counts as 0: the call keeps
        // its row but takes no share of the timeline.
        us.push_back(v.empty() || v.find_first_not_of("0123456789") != std::string::npos ? 0 : std::stod(v));
        total += us.back();
    }
    std::string out = "<table class=\"calls\"><tr><th>call</th><th>duration</th><th>timeline</th></tr>\n";
    double before = 0;
    for (std::size_t i = 0; i < r.calls.size(); ++i) {
        // The bars are laid end to end as shares of the summed durations, so time between calls is
        // not shown. Calls of 100 and 300 microseconds give a bar at 0% of width 25% and one at
        // 25% of width 75%. A total of 0 would divide by zero, hence the tests.
        const double left = total > 0 ? 100 * before / total : 0, width = total > 0 ? 100 * us[i] / total : 0;
        out += "<tr><td><code>" + html(r.calls[i].describe()) + "</code></td><td>" + fixed(us[i] / 1000, 3) +
               " ms</td><td><div class=\"bar\"><span style=\"left:" + fixed(left, 2) + "%;width:" + fixed(width, 2) +
               "%\"></span></div></td></tr>\n";
        // Added after the row is written, since a bar starts where the earlier calls end.
        before += us[i];
    }
    return out + "</table>\n";
}

// The rows of the table of what the server saw, for the lines of one case (or target).
std::string serverRows(const std::string &owner, const std::vector<ServerLine> &lines)
{
    // Stays empty when there are no lines, which lets document() leave out the whole section.
    std::string out;
    for (const ServerLine &l : lines)
        out += "<tr><td>" + html(owner) + "</td><td>" + html(l.daemon) + "</td><td>" + html(l.pattern) +
               "</td><td><code>" + html(l.line) + "</code></td></tr>\n";
    return out;
}

// The details of one failing case as an article. Parts that depend on a probe having run, its
// endings, stderr and calls, are left out when none did, while the sizes and the byte window have
// conditions of their own.
std::string failure(const std::string &target, const CaseResult &r)
{
    std::string out = "<article class=\"failure\" id=\"" + anchor(target, r.name) + "\">\n<h3><span class=\"" +
                      verdictName(r.verdict) + "\">" + html(shownVerdict(r)) + "</span> " +
                      html(qualifiedName(target, r.name)) + "</h3>\n<dl>\n";
    // `value` goes in as markup, not text: callers must pass it through html() or htmlLines()
    // first.
    auto item = [&](const char *label, const std::string &value) { out += "<dt>" + std::string(label) + "</dt><dd>" + value + "</dd>\n"; };
    item("probe", html(r.probe));
    item("what", html(r.what));
    if (!r.url.empty()) item("file", "<code>" + html(r.url) + "</code>");
    if (!r.server.empty()) item("data server", html(r.server));
    if (r.hasProbeRun()) {
        item("expected ending", html(r.expectedEnd.describe()));
        item("seen ending", html(r.seenEnd.describe()));
        // Both stderr values are shown even when empty, as "nothing", because an empty expectation
        // is part of the comparison. Stdout below has no expected side and is dropped when empty.
        item("expected stderr", "<pre>" + htmlLines(r.expectedErr) + "</pre>");
        item("seen stderr", "<pre>" + htmlLines(r.seenErr) + "</pre>");
    }
    if (!r.seenOut.empty()) item("seen stdout", "<pre>" + htmlLines(r.seenOut) + "</pre>");
    if (r.sizesKnown)
        item("file size", std::to_string(r.seenSize) + " bytes seen, " + std::to_string(r.expectedSize) + " expected");
    std::string reasons = "<ul>";
    for (const std::string &reason : r.reasons) reasons += "<li>" + html(reason) + "</li>";
    item("why", reasons + "</ul>");
    out += "</dl>\n";
    if (r.window) out += "<h4>Around the first difference</h4>\n" + hexWindow(*r.window);
    // Both ways out have to close the article opened at the top.
    if (!r.hasProbeRun()) return out + "</article>\n";
    return out + "<h4>Calls</h4>\n" + callTimeline(r) + "</article>\n";
}

// Builds whole pages as strings and leaves writing them out to the caller. It holds no state, so
// one writer can make several documents.
class HtmlWriter : public ReportWriter {
public:
    std::string document(const std::vector<TargetResult> &run) const override
    {
        bool failed = false, notes = false;
        std::string totals;
        for (const TargetResult &t : run) {
            // A target that did not run fails the whole page, even if the cases of the other
            // targets passed.
            failed = failed || anyFailed(t) || !t.notRun.empty();
            notes = notes || count(t).notes > 0 || count(t).known > 0;
            // Drops the first six characters, the length of "kest: ", as the page names the
            // program elsewhere. The line must be at least that long, or substr() throws.
            totals += "<p>" + html(totalLine(t).substr(6)) + "</p>\n";
        }
        // Failure outranks notes. Known deviations count as notes here, so a run with one XFAIL
        // and no failure is headed NOTE.
        const std::string verdict = failed ? "FAIL" : notes ? "NOTE" : "PASS";
        std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>kest: " +
                          verdict + "</title>\n<style>" + style + "</style>\n</head>\n<body>\n";
        out += "<header class=\"banner " + verdict + "\"><h1>" + verdict + "</h1>\n" + totals + "</header>\n";
        // casesTable() takes run.front(), so alone() must not hold for an empty run.
        out += "<h2>Cases</h2>\n" + (alone(run) ? casesTable(run.front()) : matrixTable(run));
        // The sections are gathered first and written later, so a heading appears only when there
        // is something under it.
        std::string failures, known, notesText, seen;
        for (const TargetResult &t : run) {
            for (const CaseResult &r : t.cases)
                seen += serverRows(qualifiedName(t.name, r.name), r.serverLines);
            // Lines that could not be tied to a case follow those of the target's cases, under the
            // target's name or, for an unnamed target, "the service".
            seen += serverRows((t.name.empty() ? "the service" : t.name) + ", no case named", t.serverLines);
        }
        for (const TargetResult &t : run)
            for (const CaseResult &r : t.cases) {
                // failing() is also what linkOf() asks, so a linked verdict has its article. Using
                // different tests in the two places would leave dead links.
                if (failing(r.verdict)) failures += failure(t.name, r);
                // The row's id repeats the "known-" prefix of linkOf(). `known` must be set here
                // as well.
                if (r.verdict == Verdict::XFail)
                    known += "<tr id=\"known-" + anchor(t.name, r.name) + "\"><td>" + html(qualifiedName(t.name, r.name)) +
                             "</td><td>" + html(r.known->outcome) + "</td><td>" + html(r.known->reason) + "</td><td>" +
                             html(r.known->where) + "</td></tr>\n";
                if (r.verdict == Verdict::Note)
                    notesText += "<li><b>" + html(qualifiedName(t.name, r.name)) + "</b>: " + html(r.note) + "</li>\n";
            }
        if (!failures.empty()) out += "<h2>Failures</h2>\n" + failures;
        if (!known.empty())
            out += "<h2>Known deviations</h2>\n<p>What the profiles expect of these services, and why: XFAIL, not a "
                   "failure.</p>\n<table class=\"known\"><tr><th>case</th><th>expected</th><th>reason</th><th>profile</th></tr>\n" +
                   known + "</table>\n";
        if (!notesText.empty()) out += "<h2>Notes</h2>\n<ul>\n" + notesText + "</ul>\n";
        if (!seen.empty())
            out += "<h2>What the server saw</h2>\n<p>Lines the service's daemons logged while the cases ran that tell of "
                   "a fault, each beside the case whose probe or file it names.</p>\n<table class=\"server\"><tr><th>"
                   "case</th><th>daemon</th><th>pattern</th><th>line</th></tr>\n" +
                   seen + "</table>\n";
        // KEST_VERSION is joined to its neighbours by the compiler, so it must be defined as a
        // string literal.
        return out + "<footer><p>kest " KEST_VERSION "</p></footer>\n</body>\n</html>\n";
    }

    // The page for a run that produced no results: the same banner and style, with the reason and
    // the service in place of tables.
    std::string failedRun(const std::string &why, const std::string &service) const override
    {
        // The conversion to std::string is required, because two character pointers cannot be
        // added.
        return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>kest: not run</title>\n<style>" +
               std::string(style) + "</style>\n</head>\n<body>\n<header class=\"banner FAIL\"><h1>NOT RUN</h1>\n<p>" +
               html(why) + "</p><p>" + html(service) + "</p></header>\n</body>\n</html>\n";
    }
};

// Constructing this object during static initialisation is what registers the format; nothing else
// here refers to it. The function makes a new writer per call and ignores the settings.
const RegisterFormat registered(
    {"html", 220, Destination::FileOrStandardOutput,
     "also write an HTML report to FILE: one page, nothing from elsewhere\n(-: print it instead of the text report)",
     "The verdicts (a matrix with several targets), and for each failure how the probe ended and what it printed, "
     "the file's size, the bytes around the first difference side by side, and its calls on a timeline.",
     false, [](const WriterSettings &) { return std::make_unique<HtmlWriter>(); }});

} // namespace

} // namespace kest::report
