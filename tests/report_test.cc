// What kest prints: the live line, the text report for the operator, and the TAP, JSON and
// JUnit XML reports, each checked with the tool that reads it (prove and TAP::Parser,
// Python's json, xmllint) on a run whose strings carry everything a probe can print:
// line breaks, control bytes, quotes, markup characters and bytes that are not UTF-8.
#include "harness.hh"
#include "report/report.hh"
#include "cases/result.hh"

#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kest {
namespace {

using test::slurp;

// ---- the run every report test shows --------------------------------------------

TracedCall call(std::string name, std::vector<std::pair<std::string, std::string>> fields)
{
    return TracedCall{std::move(name), std::move(fields)};
}

Ending status(int v) { return Ending{Ending::Kind::Status, v}; }

// What the failing case's probe wrote on standard error: two lines with quotes, markup
// characters, a control byte, a terminal escape sequence and a byte that is not UTF-8.
const std::string nastyStderr = "error: write failed\n\"quoted\" <&> \x01\x1b[31m\xff end\n";

std::vector<CaseResult> sampleRun()
{
    const std::string url = "root://127.0.0.1:1094//kest/";

    CaseResult pass;
    pass.name = "kesthead-5000-bytes";
    pass.probe = "kesthead";
    pass.what = "reads the first 1024 bytes of a 5000-byte file";
    pass.url = url + "kesthead-5000-bytes";
    pass.verdict = Verdict::Pass;
    pass.seconds = 0.031;
    pass.probeSeconds = 0.025;
    pass.expectedEnd = pass.seenEnd = status(0);
    pass.calls = {
        call("Open", {{"path", pass.url}, {"oflag", "0"}, {"mode", "0"}, {"cb", "0"}, {"result", "3"}, {"us", "1200"}}),
        call("Stat", {{"path", pass.url}, {"result", "0"}, {"size", "5000"}, {"us", "400"}}),
        call("Pread", {{"fd", "3"}, {"count", "1024"}, {"offset", "0"}, {"result", "1024"}, {"us", "350"}}),
        call("Close", {{"fd", "3"}, {"result", "0"}, {"us", "80"}}),
    };

    CaseResult fail;
    fail.name = "kesttail-append";
    fail.probe = "kesttail";
    fail.what = "appends 4096 bytes to a 5000-byte file";
    fail.url = url + "kesttail-append";
    fail.verdict = Verdict::Fail;
    fail.seconds = 1.25;
    fail.expectedEnd = status(0);
    fail.seenEnd = status(255);
    fail.seenErr = nastyStderr;
    fail.seenOut = "offset=5000\n";
    fail.reasons = {"standard error differs: \"<&>\" seen", "exit status 255, expected 0"};
    fail.calls = {
        call("Open", {{"path", fail.url}, {"oflag", "2"}, {"mode", "0"}, {"cb", "0"}, {"result", "3"}, {"us", "900"}}),
        call("Stat", {{"path", fail.url}, {"result", "0"}, {"size", "5000"}, {"us", "300"}}),
        call("Pwrite",
             {{"fd", "3"}, {"count", "4096"}, {"offset", "5000"}, {"result", "-1"}, {"fault", "1"}, {"us", "2"}}),
    };

    CaseResult note;
    note.name = "kestgrow-extend";
    note.probe = "kestgrow";
    note.what = "extends a 4096-byte file to 1000000 bytes";
    note.url = url + "kestgrow-extend";
    note.verdict = Verdict::Note;
    note.seconds = 0.044;
    note.expectedEnd = note.seenEnd = status(0);
    note.reasons = {};
    note.note = "bytes past 4096 read back as zeros \x02 <&> \xe2\x86\x92 sparse";
    note.server = "ds2.example:1095";

    CaseResult hung;
    hung.name = "kestkill-open";
    hung.probe = "kestkill";
    hung.what = "kills itself with the file open";
    hung.url = url + "kestkill-open";
    hung.verdict = Verdict::Fail;
    hung.seconds = 30.002;
    hung.expectedEnd = Ending{Ending::Kind::Signal, 9};
    hung.seenEnd = Ending{Ending::Kind::Hung, 0};
    hung.reasons = {"no end within 30 s, expected signal 9"};

    // A name that would read as a TODO directive in TAP, and as markup in XML.
    CaseResult odd;
    odd.name = "kestpare-odd # TODO \"q\" 'a' <&>";
    odd.probe = "kestpare";
    odd.what = "shrinks a file";
    odd.verdict = Verdict::Fail;
    odd.seconds = 0.5;
    odd.expectedEnd = status(0);
    odd.seenEnd = Ending{Ending::Kind::Signal, 11};
    odd.reasons = {"killed by signal 11"};
    odd.calls = {call("XrdPosixXrootd", {{"maxfd", "255"}, {"maxdir", "0"}, {"maxthr", "0"}, {"us", "1500"}})};

    return {pass, fail, note, hung, odd};
}

// The run the sample cases belong to, without its cases.
TargetResult sampleSummary()
{
    TargetResult s;
    s.service = "root://127.0.0.1:1094";
    s.seconds = 31.8269;
    return s;
}

// The report of `cases` in `format` for the run `run`, as kest writes it.
std::string report(const std::string &format, const std::vector<CaseResult> &cases, TargetResult run,
                   bool showTraces = false)
{
    run.cases = cases;
    WriterSettings settings;
    settings.showTraces = showTraces;
    return makeWriter(format, settings)->document({run});
}

// The text report without the blank line that parts it from the live lines.
std::string textReport(const std::vector<CaseResult> &cases, const TargetResult &run, bool showTraces)
{
    std::string text = report("text", cases, run, showTraces);
    EXPECT_EQ(text.substr(0, 1), "\n") << "a blank line parts the report from the live lines";
    return text.substr(1);
}

std::string tapReport(const std::vector<CaseResult> &cases, const TargetResult &run, bool showTraces)
{
    return report("tap", cases, run, showTraces);
}

std::string jsonReport(const std::vector<CaseResult> &cases, const TargetResult &run)
{
    return report("json", cases, run);
}

std::string junitReport(const std::vector<CaseResult> &cases, const TargetResult &run)
{
    return report("junit", cases, run);
}

const char *sampleTotal = "kest: 5 cases: 1 passed, 3 failed, 1 note in 31.83 s (root://127.0.0.1:1094)";

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// "" when every line is valid UTF-8 free of control characters, else where the first bad
// byte is: what a terminal or a line-based reader can take as it is.
std::string firstBadByte(const std::string &text)
{
    for (std::size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        bool ok = len != 0 && i + len <= text.size() && b != 0xC0 && b != 0xC1;
        for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (ok && len == 1) ok = b == '\n' || (b >= 0x20 && b != 0x7F);
        if (!ok) return "byte " + std::to_string(b) + " at offset " + std::to_string(i);
        i += len;
    }
    return "";
}

// ---- external tools -------------------------------------------------------------

bool onPath(const std::string &tool) { return !findInPath(tool).empty(); }

// A private folder for the files the tools read and write, removed afterwards.
class ToolDir : public TempDir {
public:
    ToolDir() : TempDir("kest-report-test") {}
    std::string write(const std::string &name, const std::string &content) const
    {
        std::string file = path() + "/" + name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
};

// Runs a tool without a shell, within a minute.
Outcome runTool(const std::vector<std::string> &argv)
{
    Command cmd;
    cmd.program = findInPath(argv.at(0));
    cmd.args = argv;
    cmd.env = environmentWith({});
    if (cmd.program.empty()) {
        Outcome missing;
        missing.status = -1;
        missing.err = argv[0] + " is not on PATH";
        return missing;
    }
    return run(cmd, std::chrono::seconds(60));
}

// ---- calls, endings, verdicts ---------------------------------------------------

TEST(Verdict, HasItsReportName)
{
    EXPECT_STREQ(verdictName(Verdict::Pass), "PASS");
    EXPECT_STREQ(verdictName(Verdict::Fail), "FAIL");
    EXPECT_STREQ(verdictName(Verdict::Note), "NOTE");
}

struct EndingCase {
    Ending ending;
    const char *shown;
};

std::ostream &operator<<(std::ostream &os, const EndingCase &c) { return os << c.shown; }

class EndingDescribe : public ::testing::TestWithParam<EndingCase> {};

TEST_P(EndingDescribe, NamesHowTheProbeEnded) { EXPECT_EQ(GetParam().ending.describe(), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(Endings, EndingDescribe,
                         ::testing::Values(EndingCase{{Ending::Kind::Status, 0}, "status 0"},
                                           EndingCase{{Ending::Kind::Status, 255}, "status 255"},
                                           EndingCase{{Ending::Kind::Signal, 9}, "signal 9"},
                                           EndingCase{{Ending::Kind::Hung, 0}, "hung"},
                                           EndingCase{{Ending::Kind::NotRun, 0}, "not run"},
                                           EndingCase{Ending{}, "not run"}));

TEST(TracedCallField, GivesTheValueOfAKeyOrEmpty)
{
    TracedCall c = call("Stat", {{"path", "root://h//f"}, {"result", "0"}, {"size", "5000"}, {"sizex", "1"}});
    EXPECT_EQ(c.field("size"), "5000");
    EXPECT_EQ(c.field("path"), "root://h//f");
    EXPECT_EQ(c.field("siz"), "");
    EXPECT_EQ(c.field("fault"), "");
}

struct DescribeCase {
    TracedCall call;
    const char *shown;
};

std::ostream &operator<<(std::ostream &os, const DescribeCase &c) { return os << c.shown; }

class TracedCallDescribe : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(TracedCallDescribe, ShowsArgumentsResultTimeAndInjection) { EXPECT_EQ(GetParam().call.describe(), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(
    Calls, TracedCallDescribe,
    ::testing::Values(
        DescribeCase{call("Pread", {{"fd", "3"}, {"count", "1024"}, {"offset", "0"}, {"result", "1024"}, {"us", "350"}}),
                     "Pread(fd=3, count=1024, offset=0) = 1024  [0.35 ms]"},
        // Fields after the result are shown with the arguments.
        DescribeCase{call("Stat", {{"path", "root://h//a%20b"}, {"result", "0"}, {"size", "5000"}, {"us", "1234"}}),
                     "Stat(path=root://h//a%20b, size=5000) = 0  [1.234 ms]"},
        DescribeCase{call("Pwrite", {{"fd", "3"}, {"count", "4096"}, {"offset", "5000"}, {"result", "-1"}, {"fault", "1"}, {"us", "2"}}),
                     "Pwrite(fd=3, count=4096, offset=5000) = -1  [0.002 ms]  (injected)"},
        DescribeCase{call("Close", {{"fd", "3"}, {"result", "0"}, {"fault", "0"}, {"us", "12345678"}}),
                     "Close(fd=3) = 0  [12345.678 ms]"},
        DescribeCase{call("XrdPosixXrootd", {{"maxfd", "255"}, {"maxdir", "0"}, {"maxthr", "0"}, {"us", "1000"}}),
                     "XrdPosixXrootd(maxfd=255, maxdir=0, maxthr=0)  [1.00 ms]"},
        DescribeCase{call("~XrdPosixXrootd", {}), "~XrdPosixXrootd()"},
        DescribeCase{call("Ftruncate", {{"fd", "3"}, {"length", "65536"}, {"result", "0"}}), "Ftruncate(fd=3, length=65536) = 0"},
        DescribeCase{call("Close", {{"fd", "3"}, {"result", "0"}, {"us", "x1"}}), "Close(fd=3) = 0  [us=x1]"}));

// ---- live line -------------------------------------------------------------------

struct LiveCase {
    const char *name;
    Verdict verdict;
    double seconds;
    const char *shown;
};

std::ostream &operator<<(std::ostream &os, const LiveCase &c) { return os << c.shown; }

class LiveLine : public ::testing::TestWithParam<LiveCase> {};

TEST_P(LiveLine, ShowsVerdictNameAndTimeOnOneLine)
{
    CaseResult r;
    r.name = GetParam().name;
    r.verdict = GetParam().verdict;
    r.seconds = GetParam().seconds;
    EXPECT_EQ(makeWriter("text")->caseEnded("", r), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LiveLine,
    ::testing::Values(
        LiveCase{"kesthead-5000-bytes", Verdict::Pass, 0.031, "PASS  kesthead-5000-bytes           0.031 s\n"},
        LiveCase{"kestkill-open", Verdict::Fail, 30.0024, "FAIL  kestkill-open                30.002 s\n"},
        LiveCase{"kestgrow-extend", Verdict::Note, 0, "NOTE  kestgrow-extend               0.000 s\n"},
        // A long name and a long time still stay apart.
        LiveCase{"kestreverse-a-rather-long-case-name", Verdict::Pass, 123.4,
                 "PASS  kestreverse-a-rather-long-case-name 123.400 s\n"},
        LiveCase{"two\nlines", Verdict::Fail, 1, "FAIL  two\\nlines                    1.000 s\n"}));

// ---- text report -----------------------------------------------------------------

TEST(TextReport, EndsWithTheTotals)
{
    std::vector<std::string> out = lines(textReport(sampleRun(), sampleSummary(), false));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), sampleTotal);
}

TEST(TextReport, EmptyRunHasHeaderAndTotals)
{
    TargetResult s;
    s.service = "root://h:1094";
    EXPECT_EQ(textReport({}, s, true), "case  probe  verdict  time  detail\n\nkest: 0 cases: 0 passed, 0 failed, 0 notes in 0.00 s (root://h:1094)\n");
}

TEST(TextReport, TableColumnsLineUpWithDetails)
{
    std::vector<std::string> out = lines(textReport(sampleRun(), sampleSummary(), false));
    ASSERT_GE(out.size(), 6u);
    std::size_t verdictColumn = out[0].find("verdict");
    std::size_t detailColumn = out[0].find("detail");
    ASSERT_NE(verdictColumn, std::string::npos);
    const char *verdicts[] = {"PASS", "FAIL", "NOTE", "FAIL", "FAIL"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(out[i + 1]);
        EXPECT_EQ(out[i + 1].compare(verdictColumn, 4, verdicts[i]), 0);
        EXPECT_NE(out[i + 1].back(), ' ') << "no trailing blanks";
    }
    EXPECT_EQ(out[1].size(), detailColumn - 2) << "a passed case has no detail";
    EXPECT_EQ(out[2].substr(detailColumn), "standard error differs: \"<&>\" seen (+1 more)");
    EXPECT_EQ(out[3].substr(detailColumn),
              "bytes past 4096 read back as zeros \\x02 <&> \xe2\x86\x92 sparse  [server ds2.example:1095]");
    // Times are right-aligned against the detail column.
    EXPECT_EQ(out[2].substr(detailColumn - 10, 8), " 1.250 s");
    EXPECT_EQ(out[4].substr(detailColumn - 10, 8), "30.002 s");
}

// The table keeps to one short reason; the block below the table has it whole.
TEST(TextReport, TableShowsTheFirstReasonCutShort)
{
    CaseResult r;
    r.name = "kestcut-new-file";
    r.probe = "kestcut";
    r.verdict = Verdict::Fail;
    const std::string longReason = "service fault: the file could not be checked: cannot stat root://host.example:1094//" +
                                   std::string(200, 'd') + "/kest-file: [ERROR] Operation expired";
    r.reasons = {longReason, "ended with status 255, expected status 0"};
    std::string text = textReport({r}, sampleSummary(), false);
    std::vector<std::string> out = lines(text);
    ASSERT_GE(out.size(), 2u);
    const std::string row = out[1];
    const std::size_t detail = out[0].find("detail");
    ASSERT_NE(detail, std::string::npos);
    EXPECT_EQ(row.substr(detail), longReason.substr(0, 69) + "... (+1 more)") << row;
    EXPECT_TRUE(contains(text, "  reason:           " + longReason + "\n")) << text;
}

TEST(TextReport, FailedCaseBlockShowsEverythingOnePerLine)
{
    std::string text = textReport(sampleRun(), sampleSummary(), false);
    EXPECT_EQ(firstBadByte(text), "");
    std::string block = "FAIL kesttail-append\n"
                        "  probe:            kesttail\n"
                        "  what:             appends 4096 bytes to a 5000-byte file\n"
                        "  url:              root://127.0.0.1:1094//kest/kesttail-append\n"
                        "  expected ending:  status 0\n"
                        "  seen ending:      status 255\n"
                        "  expected stderr:  \"\"\n"
                        "  seen stderr:      \"error: write failed\\n\\\"quoted\\\" <&> \\x01\\x1B[31m\\xFF end\\n\"\n"
                        "  reason:           standard error differs: \"<&>\" seen\n"
                        "  reason:           exit status 255, expected 0\n"
                        "  stdout:           \"offset=5000\\n\"\n"
                        "  calls:\n"
                        "    Open(path=root://127.0.0.1:1094//kest/kesttail-append, oflag=2, mode=0, cb=0) = 3  [0.90 ms]\n"
                        "    Stat(path=root://127.0.0.1:1094//kest/kesttail-append, size=5000) = 0  [0.30 ms]\n"
                        "    Pwrite(fd=3, count=4096, offset=5000) = -1  [0.002 ms]  (injected)\n";
    EXPECT_TRUE(contains(text, "\n\n" + block + "\n")) << text;
    EXPECT_TRUE(contains(text, "  expected ending:  signal 9\n"
                               "  seen ending:      hung\n"))
        << text;
    EXPECT_TRUE(contains(text, "  calls:            none recorded\n")) << text;
    EXPECT_FALSE(contains(text, "FAIL kesthead")) << "only failed cases get a block";
    EXPECT_FALSE(contains(text, "FAIL kestgrow")) << "only failed cases get a block";
}

TEST(TextReport, CallsOfEveryCaseOnlyWithTraces)
{
    const std::string passedRead = "    Pread(fd=3, count=1024, offset=0) = 1024  [0.35 ms]\n";
    const std::string injected = "    Pwrite(fd=3, count=4096, offset=5000) = -1  [0.002 ms]  (injected)\n";

    std::string plain = textReport(sampleRun(), sampleSummary(), false);
    EXPECT_FALSE(contains(plain, passedRead)) << plain;
    EXPECT_TRUE(contains(plain, injected)) << plain;

    std::string traced = textReport(sampleRun(), sampleSummary(), true);
    EXPECT_TRUE(contains(traced, "\ncalls of kesthead-5000-bytes (PASS):\n    Open(")) << traced;
    EXPECT_TRUE(contains(traced, passedRead)) << traced;
    EXPECT_TRUE(contains(traced, "\ncalls of kestgrow-extend (NOTE):\n    none recorded\n")) << traced;
    EXPECT_EQ(lines(traced).back(), sampleTotal);
}

TEST(TextReport, ListsKeptFilesBeforeTheTotals)
{
    TargetResult s = sampleSummary();
    EXPECT_FALSE(contains(textReport(sampleRun(), s, false), "kept files"));
    s.keptFiles = {"root://127.0.0.1:1094//kest/kesttail-append", "root://127.0.0.1:1094//kest/odd\nname"};
    std::string text = textReport(sampleRun(), s, false);
    EXPECT_TRUE(contains(text, "\nkept files:\n"
                               "  root://127.0.0.1:1094//kest/kesttail-append\n"
                               "  root://127.0.0.1:1094//kest/odd\\nname\n"
                               "\n" +
                                   std::string(sampleTotal) + "\n"))
        << text;
}

// ---- TAP ---------------------------------------------------------------------------

TEST(TapReport, HasPlanOneLinePerCaseAndDiagnosticBlocks)
{
    TargetResult s = sampleSummary();
    s.keptFiles = {"root://h//kept"};
    std::string tap = tapReport(sampleRun(), s, false);
    EXPECT_EQ(firstBadByte(tap), "");
    std::vector<std::string> out = lines(tap);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0], "TAP version 13");
    EXPECT_EQ(out[1], "1..5");
    EXPECT_EQ(out.back(), "# " + std::string(sampleTotal));

    std::vector<std::string> testLines;
    bool inBlock = false, blockFollows = false;
    for (std::size_t i = 2; i < out.size(); ++i) {
        const std::string &line = out[i];
        SCOPED_TRACE(line);
        if (inBlock) {
            EXPECT_EQ(line.compare(0, 2, "  "), 0) << "a block line is indented";
            if (line == "  ...") inBlock = false;
            continue;
        }
        if (blockFollows) {
            EXPECT_EQ(line, "  ---") << "the diagnostics directly follow a failed test";
            blockFollows = false;
            inBlock = true;
            continue;
        }
        if (line.rfind("ok ", 0) == 0 || line.rfind("not ok ", 0) == 0) {
            testLines.push_back(line);
            blockFollows = line[0] == 'n';
        } else {
            EXPECT_EQ(line.compare(0, 2, "# "), 0) << "anything else is a comment";
        }
    }
    EXPECT_FALSE(inBlock) << "the last block is closed";
    EXPECT_EQ(testLines, (std::vector<std::string>{"ok 1 - kesthead-5000-bytes", "not ok 2 - kesttail-append",
                                                   "ok 3 - kestgrow-extend", "not ok 4 - kestkill-open",
                                                   "not ok 5 - kestpare-odd \\# TODO \"q\" 'a' <&>"}));
    EXPECT_TRUE(contains(tap, "ok 3 - kestgrow-extend\n# note: bytes past 4096 read back as zeros \\x02 <&> \xe2\x86\x92 sparse\n"));
    EXPECT_TRUE(contains(tap, "    stderr: \"error: write failed\\n\\\"quoted\\\" <&> \\x01\\x1B[31m\\xFF end\\n\"\n"));
    EXPECT_TRUE(contains(tap, "    - \"Pwrite(fd=3, count=4096, offset=5000) = -1  [0.002 ms]  (injected)\"\n"));
    EXPECT_TRUE(contains(tap, "  calls: []\n")) << "the hung case recorded no call";
    EXPECT_TRUE(contains(tap, "# kept files:\n#   root://h//kept\n"));
}

TEST(TapReport, CallsOfEveryCaseAsCommentsOnlyWithTraces)
{
    const std::string passedRead = "#     Pread(fd=3, count=1024, offset=0) = 1024  [0.35 ms]\n";
    EXPECT_FALSE(contains(tapReport(sampleRun(), sampleSummary(), false), passedRead));
    std::string tap = tapReport(sampleRun(), sampleSummary(), true);
    EXPECT_TRUE(contains(tap, "ok 1 - kesthead-5000-bytes\n# calls of kesthead-5000-bytes:\n#     Open(")) << tap;
    EXPECT_TRUE(contains(tap, passedRead)) << tap;
    EXPECT_TRUE(contains(tap, "  ...\n# calls of kesttail-append:\n#     Open(")) << "after the diagnostics: " << tap;
}

// What TAP::Parser, the parser behind prove, reads in a TAP file: the plan, which tests
// passed and failed, parse errors, and from the first diagnostic block the seen stderr
// (as hex, byte for byte), the message, the seen ending and the count of calls.
const char *tapParserScript = R"(
use strict;
use TAP::Parser;
open(my $fh, '<:raw', $ARGV[0]) or die "cannot read $ARGV[0]: $!";
my $tap = do { local $/; <$fh> };
my $parser = TAP::Parser->new({ tap => $tap });
my @yaml;
while (my $result = $parser->next) { push @yaml, $result->data if $result->is_yaml; }
print "version ", $parser->version, "\n";
print "plan ", $parser->plan, "\n";
print "passed ", join(",", $parser->passed), "\n";
print "failed ", join(",", $parser->failed), "\n";
print "todo ", join(",", $parser->todo), "\n";
print "parse errors: $_\n" for $parser->parse_errors;
print "blocks ", scalar(@yaml), "\n";
print "stderr ", unpack("H*", $yaml[0]{seen}{stderr}), "\n" if @yaml;
print "message ", $yaml[0]{message}, "\n" if @yaml;
print "ending ", $yaml[0]{seen}{ending}, "\n" if @yaml;
print "calls ", scalar(@{$yaml[0]{calls}}), "\n" if @yaml;
)";

std::string toHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

TEST(TapReport, TapParserReadsResultsAndDiagnosticsBackExactly)
{
    if (!onPath("prove") || !onPath("perl")) GTEST_SKIP() << "prove is not installed; the structure test covers TAP";
    ToolDir dir;
    std::string file = dir.write("report.tap", tapReport(sampleRun(), sampleSummary(), true));
    Outcome run = runTool({"perl", "-e", tapParserScript, file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "version 13\n"
                       "plan 1..5\n"
                       "passed 1,3\n"
                       "failed 2,4,5\n"
                       "todo \n"
                       "blocks 3\n"
                       "stderr " +
                           toHex(nastyStderr) +
                           "\n"
                           "message standard error differs: \"<&>\" seen\n"
                           "ending status 255\n"
                           "calls 3\n");
}

struct ProveCase {
    const char *label;
    std::vector<int> cases; // indexes into sampleRun()
    int status;             // what prove exits with
    const char *says;       // in its output
};

std::ostream &operator<<(std::ostream &os, const ProveCase &c) { return os << c.label; }

class ProveReads : public ::testing::TestWithParam<ProveCase> {};

TEST_P(ProveReads, TheReport)
{
    if (!onPath("prove")) GTEST_SKIP() << "prove is not installed; the structure test covers TAP";
    std::vector<CaseResult> all = sampleRun(), chosen;
    for (int i : GetParam().cases) chosen.push_back(all[i]);
    ToolDir dir;
    std::string file = dir.write("report.tap", tapReport(chosen, sampleSummary(), true));
    Outcome run = runTool({"prove", "--exec", "cat", file});
    EXPECT_EQ(run.status, GetParam().status) << run.out << run.err;
    EXPECT_TRUE(contains(run.out, GetParam().says)) << run.out;
    EXPECT_FALSE(contains(run.out + run.err, "Parse errors")) << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ProveReads,
    ::testing::Values(ProveCase{"all", {0, 1, 2, 3, 4}, 1, "Failed 3/5 subtests"},
                      ProveCase{"passedAndNoted", {0, 2}, 0, "Result: PASS"},
                      ProveCase{"empty", {}, 0, "Result: NOTESTS"}),
    [](const ::testing::TestParamInfo<ProveCase> &p) { return std::string(p.param.label); });

// ---- JSON ----------------------------------------------------------------------------

// Loads the report with Python's json and prints the values checked, one per line, as
// ASCII JSON so that what each string decoded to is plain to compare.
const char *jsonCheckScript = R"(
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
def show(v): print(json.dumps(v, ensure_ascii=True, sort_keys=True))
show(d["service"]); show(d["seconds"]); show(d["summary"])
show([c["name"] for c in d["cases"]]); show([c["verdict"] for c in d["cases"]])
show([c["seconds"] for c in d["cases"]])
show(d["cases"][0]["probe_seconds"])
f = d["cases"][1]
show(f["probe"]); show(f["url"]); show(f["expected"]); show(f["seen"]); show(f["reasons"]); show(f["calls"][2])
n = d["cases"][2]
show(n["note"]); show(n["server"]); show(n["reasons"])
h = d["cases"][3]
show(h["expected"]["ending"]); show(h["seen"]["ending"]); show(h["calls"])
show(d["kept_files"])
)";

// kest explore stopped by its deadline: its findings have no probe run of their own, and
// they ran all the same: counted as failures, named, and each a sample of the metrics.
TEST(StoppedExplore, ItsFindingsCountAsRun)
{
    TargetResult t;
    t.stopped = "the deadline of 8 s was reached";
    t.service = "embedded xrootd at root://127.0.0.1:1094/";
    auto explored = [](const std::string &name, Verdict v) {
        CaseResult c;
        c.name = name;
        c.probe = "kestexplore";
        c.verdict = v;
        if (v == Verdict::Fail) c.reasons = {"what it saw"};
        return c;
    };
    t.cases = {explored("explored", Verdict::Pass), explored("fstat-after-pwrite", Verdict::Fail),
               explored("read-back-after-ftruncate", Verdict::Fail)};
    t.chosen = t.cases.size();
    t.explored = TargetResult::Explored{7, 120, 4, 1.0, 0.8, {}, 0, 0, 0, {}};
    const std::string nagios = makeWriter("nagios", WriterSettings{false, true, false, {"plain"}})->document({t});
    EXPECT_NE(nagios.find("failed=2;;;0"), std::string::npos) << nagios;
    EXPECT_NE(nagios.find("3 of 3 cases ran"), std::string::npos) << nagios;
    EXPECT_NE(nagios.find("fstat-after-pwrite, read-back-after-ftruncate"), std::string::npos) << nagios;
    const std::string metrics = makeWriter("openmetrics", WriterSettings{false, false, false, {"plain"}})->document({t});
    EXPECT_NE(metrics.find("kest_case_success{target=\"plain\",case=\"fstat-after-pwrite\"} 0"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("kest_target_cases{target=\"plain\",verdict=\"failed\"} 2"), std::string::npos) << metrics;
}

TEST(JsonReport, ParsesAndEveryValueReadsBack)
{
    if (!onPath("python3")) FAIL() << "python3 is needed to check the JSON report and is not on PATH";
    TargetResult s = sampleSummary();
    s.keptFiles = {"root://h//kept\x7f", "root://h//second"};
    std::string json = jsonReport(sampleRun(), s);
    ToolDir dir;
    std::string file = dir.write("report.json", json);
    Outcome run = runTool({"python3", "-c", jsonCheckScript, file});
    ASSERT_EQ(run.status, 0) << run.err << json;
    const char *expected[] = {
        R"("root://127.0.0.1:1094")",
        R"(31.827)",
        R"({"cases": 5, "failed": 3, "known": 0, "notes": 1, "passed": 1, "unexpected_passes": 0})",
        R"(["kesthead-5000-bytes", "kesttail-append", "kestgrow-extend", "kestkill-open", "kestpare-odd # TODO \"q\" 'a' <&>"])",
        R"(["PASS", "FAIL", "NOTE", "FAIL", "FAIL"])",
        R"([0.031, 1.25, 0.044, 30.002, 0.5])",
        R"(0.025)",
        R"("kesttail")",
        R"("root://127.0.0.1:1094//kest/kesttail-append")",
        R"({"ending": {"kind": "status", "value": 0}, "stderr": ""})",
        R"({"ending": {"kind": "status", "value": 255}, "stderr": "error: write failed\n\"quoted\" <&> \u0001\u001b[31m\u00ff end\n", "stdout": "offset=5000\n"})",
        R"(["standard error differs: \"<&>\" seen", "exit status 255, expected 0"])",
        R"({"fields": {"count": 4096, "fault": 1, "fd": 3, "offset": 5000, "result": -1, "us": 2}, "name": "Pwrite"})",
        R"("bytes past 4096 read back as zeros \u0002 <&> \u2192 sparse")",
        R"("ds2.example:1095")",
        R"([])",
        R"({"kind": "signal", "value": 9})",
        R"({"kind": "hung", "value": null})",
        R"([])",
        R"(["root://h//kept\u007f", "root://h//second"])",
    };
    std::vector<std::string> got = lines(run.out);
    ASSERT_EQ(got.size(), std::size(expected)) << run.out;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "line " << i + 1;
}

TEST(JsonReport, KeepsTheOrderOfCallFields)
{
    std::string json = jsonReport(sampleRun(), sampleSummary());
    EXPECT_TRUE(contains(json, R"({"name": "Stat", "fields": {"path": "root://127.0.0.1:1094//kest/kesthead-5000-bytes", "result": 0, "size": 5000, "us": 400}})"))
        << json;
}

// The numbers the tracer records are JSON numbers (the creation mode, written in octal,
// as its value); anything else stays a string.
TEST(JsonReport, CallNumbersAreNumbers)
{
    if (!onPath("python3")) FAIL() << "python3 is needed to check the JSON report and is not on PATH";
    CaseResult r;
    r.name = "kestcut-numbers";
    r.calls = {call("Open", {{"path", "root://h//f"}, {"oflag", "578"}, {"mode", "0664"}, {"result", "-1"},
                             {"odd", "007"}, {"empty", ""}, {"huge", "123456789012345678901"}, {"neg", "-"}})};
    ToolDir dir;
    std::string file = dir.write("report.json", jsonReport({r}, sampleSummary()));
    const char *script = "import json, sys; d = json.load(open(sys.argv[1], encoding='utf-8')); "
                         "print(json.dumps(d['cases'][0]['calls'][0]['fields'], sort_keys=True))";
    Outcome run = runTool({"python3", "-c", script, file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, R"({"empty": "", "huge": "123456789012345678901", "mode": 436, "neg": "-", "odd": "007", )"
                       R"("oflag": 578, "path": "root://h//f", "result": -1})"
                       "\n");
}

TEST(JsonReport, EmptyRunParses)
{
    if (!onPath("python3")) FAIL() << "python3 is needed to check the JSON report and is not on PATH";
    ToolDir dir;
    std::string file = dir.write("report.json", jsonReport({}, TargetResult{}));
    const char *script = "import json, sys; print(json.dumps(json.load(open(sys.argv[1], encoding='utf-8')), sort_keys=True))";
    Outcome run = runTool({"python3", "-c", script, file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, R"({"cases": [], "kept_files": [], "kest_version": ")" KEST_VERSION R"(", "rounds": 1, "seconds": 0.0, )"
                       R"("server_log": [], "service": "", "summary": {"cases": 0, "failed": 0, "known": 0, "notes": 0, "passed": 0, )"
                       R"("unexpected_passes": 0}})"
                       "\n");
}

// ---- JUnit XML -----------------------------------------------------------------------

bool haveXmllint()
{
    if (onPath("xmllint")) return true;
    ADD_FAILURE() << "xmllint is needed to check the JUnit report and is not on PATH (Debian package libxml2-utils)";
    return false;
}

// The value of an XPath expression over the file, as xmllint reads it.
std::string xpath(const std::string &file, const std::string &expression)
{
    Outcome run = runTool({"xmllint", "--xpath", expression, file});
    EXPECT_EQ(run.status, 0) << expression << ": " << run.err;
    if (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
    return run.out;
}

TEST(JunitReport, IsWellFormedAndCountsCasesAndFailures)
{
    if (!haveXmllint()) return;
    TargetResult s = sampleSummary();
    s.keptFiles = {"root://h//kept\x01"};
    std::string xml = junitReport(sampleRun(), s);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
    ToolDir dir;
    std::string file = dir.write("report.xml", xml);
    Outcome lint = runTool({"xmllint", "--noout", file});
    ASSERT_EQ(lint.status, 0) << lint.err << xml;
    EXPECT_EQ(lint.err, "");

    struct Query {
        const char *expression, *value;
    } queries[] = {
        {"string(/testsuites/testsuite/@name)", "kest"},
        {"string(/testsuites/testsuite/@tests)", "5"},
        {"string(/testsuites/testsuite/@failures)", "3"},
        {"string(/testsuites/testsuite/@errors)", "0"},
        {"string(/testsuites/testsuite/@time)", "31.827"},
        {"count(/testsuites/testsuite/testcase)", "5"},
        {"count(//testcase/failure)", "3"},
        {"string(//testcase[1]/@classname)", "kest.kesthead"},
        {"string(//testcase[1]/@time)", "0.031"},
        {"count(//testcase[1]/*)", "0"},
        {"string(//testcase[2]/failure/@message)", "standard error differs: \"<&>\" seen"},
        {"string(//testcase[3]/system-out)",
         "note: bytes past 4096 read back as zeros \\x02 <&> \xe2\x86\x92 sparse\nserver: ds2.example:1095\n"},
        {"count(//testcase[3]/failure)", "0"},
        {"string(//testcase[5]/@name)", "kestpare-odd # TODO \"q\" 'a' <&>"},
        {"string(//property[@name='kept_file']/@value)", "root://h//kept\\x01"},
    };
    for (const auto &q : queries) EXPECT_EQ(xpath(file, q.expression), q.value) << q.expression;

    // The failure text is the text report's block for the case, stderr escaped on one line.
    std::string failure = xpath(file, "string(//testcase[2]/failure)");
    EXPECT_TRUE(contains(failure, "FAIL kesttail-append\n")) << failure;
    EXPECT_TRUE(contains(failure, "  seen stderr:      \"error: write failed\\n\\\"quoted\\\" <&> \\x01\\x1B[31m\\xFF end\\n\"\n"))
        << failure;
    EXPECT_TRUE(contains(failure, "    Pwrite(fd=3, count=4096, offset=5000) = -1  [0.002 ms]  (injected)\n")) << failure;
}

struct XmlCharCase {
    const char *label;
    std::string raw;   // put in a note and in a failure reason
    std::string reads; // what an XML reader gets back
};

std::ostream &operator<<(std::ostream &os, const XmlCharCase &c) { return os << c.label; }

class JunitCharacters : public ::testing::TestWithParam<XmlCharCase> {};

// Whatever bytes a note or a reason holds, the document stays well-formed and shows them.
TEST_P(JunitCharacters, StayWellFormed)
{
    if (!haveXmllint()) return;
    CaseResult noted, failed;
    noted.name = "noted";
    noted.probe = "kesthead";
    noted.verdict = Verdict::Note;
    noted.note = GetParam().raw;
    failed.name = "failed";
    failed.probe = "kesthead";
    failed.verdict = Verdict::Fail;
    failed.reasons = {GetParam().raw};
    ToolDir dir;
    std::string file = dir.write("report.xml", junitReport({noted, failed}, TargetResult{}));
    Outcome lint = runTool({"xmllint", "--noout", file});
    ASSERT_EQ(lint.status, 0) << lint.err << slurp(file);
    EXPECT_EQ(xpath(file, "string(//testcase[1]/system-out)"), "note: " + GetParam().reads + "\n");
    EXPECT_EQ(xpath(file, "string(//testcase[2]/failure/@message)"), GetParam().reads);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, JunitCharacters,
    ::testing::Values(XmlCharCase{"markup", "a<b>&c\"d'e]]>f", "a<b>&c\"d'e]]>f"},
                      XmlCharCase{"controlBytes", std::string("nul\0 bel\x07 esc\x1b", 14), "nul\\x00 bel\\x07 esc\\x1B"},
                      XmlCharCase{"lineBreaks", "one\ntwo\tthree\r\nfour", "one\ntwo\tthree\r\nfour"},
                      XmlCharCase{"invalidUtf8", "cut \xe2\x86 lone \xff over \xc0\xaf surrogate \xed\xa0\x80 end \xf0\x9f",
                                  "cut \\xE2\\x86 lone \\xFF over \\xC0\\xAF surrogate \\xED\\xA0\\x80 end \\xF0\\x9F"},
                      XmlCharCase{"validUtf8", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\x81", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\x81"},
                      XmlCharCase{"notCharacters", "\xef\xbf\xbe\xef\xbf\xbf", "\\uFFFE\\uFFFF"}),
    [](const ::testing::TestParamInfo<XmlCharCase> &p) { return std::string(p.param.label); });

TEST(JunitReport, EmptyRunIsWellFormed)
{
    if (!haveXmllint()) return;
    ToolDir dir;
    std::string file = dir.write("report.xml", junitReport({}, TargetResult{}));
    Outcome lint = runTool({"xmllint", "--noout", file});
    ASSERT_EQ(lint.status, 0) << lint.err;
    EXPECT_EQ(xpath(file, "string(/testsuites/testsuite/@tests)"), "0");
    EXPECT_EQ(xpath(file, "count(//testcase)"), "0");
}

// What CI systems accept: Jenkins' JUnit schema, for every kind of report kest writes.
struct SchemaCase {
    const char *name;
    std::string (*document)();
};

class JunitSchema : public ::testing::TestWithParam<SchemaCase> {};

TEST_P(JunitSchema, ValidatesAgainstJenkinsSchema)
{
    if (!haveXmllint()) return;
    ToolDir dir;
    std::string file = dir.write("report.xml", GetParam().document());
    Outcome lint = runTool({"xmllint", "--noout", "--schema", std::string(KEST_TEST_DATA_DIR) + "/junit-10.xsd", file});
    EXPECT_EQ(lint.status, 0) << lint.err << slurp(file);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, JunitSchema,
    ::testing::Values(SchemaCase{"WithFailuresNotesAndKeptFiles",
                                 [] {
                                     TargetResult s = sampleSummary();
                                     s.keptFiles = {"root://h//kept"};
                                     return junitReport(sampleRun(), s);
                                 }},
                      SchemaCase{"WithServerLines",
                                 [] {
                                     TargetResult s = sampleSummary();
                                     s.serverLines = {{"xrootd", "error", "a line <&> \x01"}};
                                     std::vector<CaseResult> cases = sampleRun();
                                     for (CaseResult &r : cases) r.serverLines = s.serverLines;
                                     return junitReport(cases, s);
                                 }},
                      SchemaCase{"Empty", [] { return junitReport({}, TargetResult{}); }},
                      SchemaCase{"RunThatCouldNotHappen",
                                 [] {
                                     return makeWriter("junit")
                                         ->failedRun("cannot use root://h//d/: no such directory", "root://h//d/");
                                 }}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- what the server saw --------------------------------------------------------------

// A run whose server logged two lines of its passed case (one with markup, a control
// byte and a terminal escape) and one that names no case.
TargetResult runWithServerLines()
{
    TargetResult t = sampleSummary();
    t.cases = sampleRun();
    t.cases[0].serverLines = {
        {"xrootd", "sendfile failure",
         "261214 20:54:58 3072 XrdLink: Unable to send file to root.3085:7@localhost; operation canceled"},
        {"ds1 cmsd", "error", "bad \x1b[31m <&> \x01 end"}};
    t.serverLines = {{"xrootd", "disconnected", "261214 20:55:00 3072 XrootdXeq: root.9:7@localhost disc 0:00:01 (socket error)"}};
    return t;
}

struct ServerLinesShown {
    const char *format;
    std::vector<std::string> parts; // what the report holds, each whole
};

class ServerLinesIn : public ::testing::TestWithParam<ServerLinesShown> {};

TEST_P(ServerLinesIn, EveryFormatShowsThemBesideTheirCaseAndTheRestOnceForTheTarget)
{
    const TargetResult t = runWithServerLines();
    WriterSettings settings;
    settings.targets = {"plain"};
    const std::string out = makeWriter(GetParam().format, settings)->document({t});
    for (const std::string &part : GetParam().parts) EXPECT_TRUE(contains(out, part)) << part << "\n---\n" << out;
    // The target's line is shown once, never copied into a case.
    std::size_t shown = 0;
    for (std::size_t at = out.find("(socket error)"); at != std::string::npos; at = out.find("(socket error)", at + 1))
        ++shown;
    EXPECT_EQ(shown, std::string(GetParam().format) == "nagios" || std::string(GetParam().format) == "openmetrics" ? 0u : 1u)
        << out;
    EXPECT_FALSE(contains(out, "\x1b[31m")) << "the escape reached the report raw";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ServerLinesIn,
    ::testing::Values(
        ServerLinesShown{"text",
                         {"  kesthead  PASS (server: 2 errors)   0.031 s\n",
                          "\nwhat the server saw:\n  kesthead-5000-bytes:\n    xrootd, sendfile failure: 261214 20:54:58 "
                          "3072 XrdLink: Unable to send file to root.3085:7@localhost; operation canceled\n    ds1 cmsd, "
                          "error: bad \\x1B[31m <&> \\x01 end\n  the service, no case named:\n    xrootd, disconnected: "
                          "261214 20:55:00 3072 XrootdXeq: root.9:7@localhost disc 0:00:01 (socket error)\n"}},
        ServerLinesShown{"tap",
                         {"\nok 1 - kesthead-5000-bytes\n# server log: xrootd, sendfile failure: 261214 20:54:58 3072 "
                          "XrdLink: Unable to send file to root.3085:7@localhost; operation canceled\n# server log: ds1 "
                          "cmsd, error: bad \\x1B[31m <&> \\x01 end\n",
                          "\n# the server logged, naming no case:\n# server log: xrootd, disconnected: 261214 20:55:00 "
                          "3072 XrootdXeq: root.9:7@localhost disc 0:00:01 (socket error)\n"}},
        ServerLinesShown{"junit",
                         {"<system-out>server log: xrootd, sendfile failure: 261214 20:54:58 3072 XrdLink: Unable to "
                          "send file to root.3085:7@localhost; operation canceled\nserver log: ds1 cmsd, error: bad "
                          "\\x1B[31m &lt;&amp;&gt; \\x01 end\n</system-out>",
                          "</testcase>\n    <system-out>server log: xrootd, disconnected: 261214 20:55:00 3072 "
                          "XrootdXeq: root.9:7@localhost disc 0:00:01 (socket error)\n</system-out>\n  </testsuite>"}},
        ServerLinesShown{"html",
                         {">PASS (server: 2 errors)<", "<h2>What the server saw</h2>",
                          "<tr><td>kesthead-5000-bytes</td><td>xrootd</td><td>sendfile failure</td><td><code>261214 "
                          "20:54:58 3072 XrdLink: Unable to send file to root.3085:7@localhost; operation "
                          "canceled</code></td></tr>",
                          "<td>ds1 cmsd</td><td>error</td><td><code>bad \\x1B[31m &lt;&amp;&gt; \\x01 end</code>",
                          "<tr><td>the service, no case named</td><td>xrootd</td><td>disconnected</td>"}},
        ServerLinesShown{"nagios", {" server_lines=3;;;0"}},
        ServerLinesShown{"openmetrics",
                         {"\nkest_case_server_lines{target=\"plain\",case=\"kesthead-5000-bytes\"} 2\n",
                          "\nkest_case_server_lines{target=\"plain\",case=\"kesttail-append\"} 0\n",
                          "\nkest_target_server_lines{target=\"plain\"} 1\n"}}),
    [](const auto &info) { return std::string(info.param.format); });

// JSON: each case's server_log and the target's, every value read back as it was.
TEST(JsonReport, ServerLogReadsBackPerCaseAndForTheTarget)
{
    if (!onPath("python3")) FAIL() << "python3 is needed to check the JSON report and is not on PATH";
    ToolDir dir;
    const TargetResult t = runWithServerLines();
    std::string file = dir.write("report.json", report("json", t.cases, t));
    const char *script = "import json, sys\n"
                         "d = json.load(open(sys.argv[1], encoding='utf-8', errors='surrogateescape'))\n"
                         "for l in d['server_log'] + [l for c in d['cases'] for l in c['server_log']]:\n"
                         "    print(repr((l['daemon'], l['pattern'], l['line'])))\n"
                         "print([len(c['server_log']) for c in d['cases']])\n";
    Outcome run = runTool({"python3", "-c", script, file});
    ASSERT_EQ(run.status, 0) << run.err << slurp(file);
    EXPECT_EQ(run.out, "('xrootd', 'disconnected', '261214 20:55:00 3072 XrootdXeq: root.9:7@localhost disc 0:00:01 "
                       "(socket error)')\n"
                       "('xrootd', 'sendfile failure', '261214 20:54:58 3072 XrdLink: Unable to send file to "
                       "root.3085:7@localhost; operation canceled')\n"
                       "('ds1 cmsd', 'error', 'bad \\x1b[31m <&> \\x01 end')\n"
                       "[2, 0, 0, 0, 0]\n");
}

// ---- HTML ----------------------------------------------------------------------------

// Everything a probe can print reaches the page as text: markup as entities, control
// bytes and bytes that are not UTF-8 as visible escapes, nothing raw.
TEST(HtmlReport, EscapesWhatProbesAndServicesPrint)
{
    std::string html = report("html", sampleRun(), sampleSummary());
    EXPECT_EQ(firstBadByte(html.substr(0, html.find("<style>")) + html.substr(html.find("</style>") + 8)), "");
    EXPECT_TRUE(contains(html, "&quot;quoted&quot; &lt;&amp;&gt; \\x01\\x1B[31m\\xFF end")) << html;
    EXPECT_FALSE(contains(html, "<&>"));
    EXPECT_TRUE(contains(html, "kestpare-odd # TODO &quot;q&quot; &#39;a&#39; &lt;&amp;&gt;")) << "names escaped too";
    EXPECT_TRUE(contains(html, "bytes past 4096 read back as zeros \\x02 &lt;&amp;&gt; \xe2\x86\x92 sparse"));
    EXPECT_FALSE(contains(html, "<script"));
    // Well formed even as XML: every element closed and nested, every character escaped.
    if (!haveXmllint()) return;
    ToolDir dir;
    Outcome lint = runTool({"xmllint", "--noout", dir.write("report.html", html)});
    EXPECT_EQ(lint.status, 0) << lint.err;
    EXPECT_EQ(lint.err, "");
}

// ---- a run that could not happen ---------------------------------------------------

const std::string couldNot = "cannot use root://h:1//d/: it does not speak the XRootD protocol <&>";

TEST(FailedRun, JsonSaysWhyWithNoCase)
{
    if (!onPath("python3")) FAIL() << "python3 is needed to check the JSON report and is not on PATH";
    ToolDir dir;
    std::string file = dir.write("report.json", makeWriter("json")->failedRun(couldNot, "root://h:1//d/"));
    const char *script = "import json, sys; d = json.load(open(sys.argv[1], encoding='utf-8')); "
                         "print(d['error']); print(d['service']); print(len(d['cases']), d['summary']['cases'])";
    Outcome run = runTool({"python3", "-c", script, file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, couldNot + "\nroot://h:1//d/\n0 0\n");
}

TEST(FailedRun, JunitHasOneTestcaseInError)
{
    if (!haveXmllint()) return;
    ToolDir dir;
    std::string file = dir.write("report.xml", makeWriter("junit")->failedRun(couldNot, "root://h:1//d/"));
    EXPECT_EQ(xpath(file, "string(/testsuites/@errors)"), "1");
    EXPECT_EQ(xpath(file, "string(//testcase/error/@message)"), couldNot);
    EXPECT_EQ(xpath(file, "string(//property[@name='service']/@value)"), "root://h:1//d/");
}

TEST(FailedRun, TapBailsOutAndProveFails)
{
    if (!onPath("prove")) GTEST_SKIP() << "prove is not installed; the structure test covers TAP";
    std::string tap = makeWriter("tap")->failedRun(couldNot, "root://h:1//d/");
    EXPECT_EQ(tap, "TAP version 13\nBail out! " + couldNot + "\n");
    ToolDir dir;
    Outcome run = runTool({"prove", "--exec", "cat", dir.write("report.tap", tap)});
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_TRUE(contains(run.out + run.err, "Bailout called")) << run.out << run.err;
}

TEST(FailedRun, TextLeavesItToTheLineOnStandardError)
{
    EXPECT_EQ(makeWriter("text")->failedRun(couldNot, "root://h:1//d/"), "");
}

// ---- the formats kest knows ----------------------------------------------------------

// Each format registers itself from its own file, which nothing else refers to: every
// file of suite/report/ that registers one is linked in, and its format is listed.
TEST(Formats, EveryFileThatRegistersOneIsLinkedIn)
{
    const std::regex registration(R"re(RegisterFormat registered\(\s*\{\s*"([a-z0-9-]+)")re");
    std::set<std::string> inFiles, listed;
    for (const auto &file : std::filesystem::directory_iterator(std::string(KEST_TEST_DATA_DIR) + "/../../suite/report")) {
        const std::string text = slurp(file.path());
        for (auto m = std::sregex_iterator(text.begin(), text.end(), registration); m != std::sregex_iterator(); ++m)
            inFiles.insert((*m)[1]);
    }
    for (const OutputFormat &f : outputFormats()) listed.insert(f.name);
    EXPECT_TRUE(inFiles.count("text") && inFiles.count("nagios")) << "the registrations were not found";
    EXPECT_EQ(listed, inFiles);
}

TEST(Formats, AnUnknownOneIsAMistakeInTheCode)
{
    EXPECT_THROW(makeWriter("no-such-format"), std::logic_error);
}

struct Sample {
    std::string name;
    int place;
};

TEST(Registry, KeepsItsEntriesByPlaceWhateverOrderTheyCameIn)
{
    for (const Sample &s : {Sample{"c", 30}, Sample{"a", 10}, Sample{"d", 40}, Sample{"b", 20}})
        Registry<Sample>::add(s);
    std::string order;
    for (const Sample &s : Registry<Sample>::all()) order += s.name;
    EXPECT_EQ(order, "abcd");
    ASSERT_NE(Registry<Sample>::find("b"), nullptr);
    EXPECT_EQ(Registry<Sample>::find("b")->place, 20);
    EXPECT_EQ(Registry<Sample>::find("e"), nullptr);
}

struct Clashing {
    std::string name;
    int place;
};

TEST(RegistryDeathTest, TwoEntriesOfOneNameOrOnePlaceEndTheProgramSayingWhich)
{
    Registry<Clashing>::add({"first", 10});
    EXPECT_DEATH(Registry<Clashing>::add({"first", 20}), "'first' and 'first' are registered under one name or place");
    EXPECT_DEATH(Registry<Clashing>::add({"second", 10}),
                 "'first' and 'second' are registered under one name or place \\(10\\)");
}

} // namespace
} // namespace kest
