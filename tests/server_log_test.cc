// What the server saw: the table of patterns against lines xrootd and cmsd really print
// here, the reading of what a log gained, the sharing out of the lines among the cases,
// and the verdict of a case whose server logged some.
#include "run/server_log.hh"
#include "tools/temp_dir.hh"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace kest::test {
namespace {

struct LogLine {
    const char *line;
    const char *pattern; // "" for a routine line, never kept
};

// Lines copied from the logs of xrootd 5.5.3 and its cmsd on this machine: what a case
// that made sendfile fail and a run of kest explore on the cache left, and what healthy
// runs of every configuration print, errors the client is answered with among them.
const LogLine realLines[] = {
    {"261214 20:54:58 3072 XrdLink: Unable to send file to root.3085:7@localhost; operation canceled",
     "sendfile failure"},
    {"261214 20:54:58 3072 XrootdXeq: root.3085:7@localhost disc 0:00:00 (sendfile failure)", "sendfile failure"},
    {"261214 21:04:36 27815 XrdPfc_CInfo: error Read() /kest-vm-27656-646c9c-x139.cinfo Checksum Store mismatch.",
     "plug-in complaint"},
    {"261214 20:54:58 3072 XrootdXeq: root.3085:7@localhost pvt IP46 login", ""},
    {"261214 20:54:58 3073 XrootdXeq: root.3085:20@localhost disc 0:00:00", ""},
    {"261214 21:03:30 27751 XrootdXeq: root.27809:23@localhost pvt IP46 login as nobody", ""},
    {"261214 21:03:36 28346 XrdLinkXeq: anon.0:21@localhost connection upgraded to TLSv1.3", ""},
    {"261214 21:03:31 28345 XrdProtocol: anon.0:21@localhost terminated handshake not received", ""},
    {"261214 21:02:38 23333 ofs_open: root.23691:23@localhost Unable to open "
     "/kest-vm-23140-6f0474-kesthead-missing; no such file or directory",
     ""},
    {"261214 21:02:55 23245 ofs_remove: root.23140:21@localhost Unable to remove "
     "/kest-vm-23140-6f0474-kesthead-missing; no such file or directory",
     ""},
    {"261214 21:03:30 27814 ofs_open: root.27957:21@localhost Unable to open /kest-vm-27656-646c9c-x1; read-only file "
     "system",
     ""},
    {"261214 21:02:50 24811 XrootdXeq: Output file /kest-vm-23140-6350bc-kestkill-abandoned is already opened by 1 "
     "writer; open denied.",
     ""},
    {"261214 21:03:37 28346 XrootdXeq: Input file /kest-vm-27656-2e45db-x9 is already opened by 1 writer; open denied.",
     ""},
    {"261214 21:03:30 27814 XrdPfc_Cache: warning Prepare write access requested on file /kest-vm-27656-646c9c-x1. "
     "Denying access.",
     ""},
    {"261214 21:03:01 24670 XrdTLS: root.24699:21@localhost TLS error rc=0 ec=6 (zero_return) errno=0.", ""},
    {"261214 21:03:01 24670 XrdTLS: root.26873:21@localhost TLS error rc=0 ec=1 (error_ssl) errno=0.", ""},
    {"261214 21:03:01 24670 XrdTLS: root.26873:21@localhost C026057A2D7F0000:error:0A000126:SSL "
     "routines:ssl3_read_n:unexpected eof while reading:../ssl/record/rec_layer_s3.c:318:",
     ""},
    {"261214 21:04:11 28345 XrdLink: Unable to close kestdoor.2342:21@localhost; bad file descriptor", ""},
    {"261214 21:08:30 14160 XrdPoll: Unable to exclude fd -1 during sever (18) event; link root.17316:22@localhost; no "
     "such file or directory",
     ""},
    {"261214 21:02:38 23276 XrootdXeq: unknown.8:27@localhost disc 0:00:00 (send failure)", ""},
    {"261214 21:03:31 27935 cms_setStatus: Manager localhost resumed", ""},
    {"261214 21:03:30 27939 State: Status changed to active + nostaging", ""},
    {"261219 09:12:01 14160 XrdPoll: Unable to exclude fd 23 during sever (18) event; link root.17316:22@localhost; no "
     "such file or directory",
     ""},
    {"261219 09:12:01 14160 XrdPoll: Unable to exclude fd -1 during sever (18) event; link root.17316:22@localhost; bad "
     "file descriptor",
     ""},
    // Clients are free to choose their names: a name, a host or the user a client logged
    // in as never makes a line read like an error.
    {"261219 09:12:02 9498 XrootdXeq: error.1987:22@localhost pvt IP46 login", ""},
    {"261219 09:12:02 9498 XrootdXeq: failed.1987:22@localhost pvt IP46 login as denied", ""},
    {"261219 09:12:02 9498 XrootdXeq: denied.1987:22@[::1] disc 0:00:00", ""},
    {"261219 09:12:02 9498 XrootdXeq: root.1987:22@error.failed.example.org pvt IP46 login", ""},
    {"261219 09:12:02 9498 ofs_open: exception.1987:22@localhost Unable to open /f; no such file or directory", ""},
    // What a client's name cannot hide: a fault of the server beside it.
    {"261219 09:12:03 9498 XrdLink: Unable to send file to error.1987:22@localhost; operation canceled",
     "sendfile failure"},
    {"261219 09:12:03 9498 XrootdXeq: unknown.1987:22@localhost disc 0:00:01 (socket error)", "disconnected"},
    // Not seen here, but what the rows after the routine ones are for.
    {"261214 21:05:00 3072 XrootdXeq: root.3085:7@localhost disc 0:00:01 (socket error)", "disconnected"},
    {"261214 21:05:00 3072 XrootdXeq: root.3085:7@localhost disc 0:00:01 (send failure)", "disconnected"},
    {"261214 21:05:00 3072 XrootdAio: Unable to schedule read for root.3085:7@localhost; out of memory", "error"},
};

class Patterns : public ::testing::TestWithParam<LogLine> {};

TEST_P(Patterns, NameWhatTellsOfAFaultAndKeepNoRoutineLine)
{
    EXPECT_EQ(serverLinePattern(GetParam().line), GetParam().pattern) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(RealLines, Patterns, ::testing::ValuesIn(realLines));

TEST(Patterns, EachHasAName)
{
    for (const std::string &name : serverLinePatterns()) EXPECT_FALSE(name.empty());
}

// The logs of a fake service: files in a private folder.
class LogWatch : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return dir.path() + "/" + name; }
    void append(const std::string &name, const std::string &text) const
    {
        std::ofstream(path(name), std::ios::app | std::ios::binary) << text;
    }
    TempDir dir{"kest-log-watch"};
};

TEST_F(LogWatch, ReadsOnlyWhatEachLogGainedAndKeepsTheLinesThatTell)
{
    append("xrootd.log", "261214 20:54:58 3072 XrdLink: Unable to send file to root.1:7@localhost; before\n");
    ServerLogWatch watch({{"xrootd", path("xrootd.log")}, {"cmsd", path("cmsd.log")}, {"gone", path("none.log")}});
    append("xrootd.log", "261214 20:54:59 3072 XrootdXeq: root.2:7@localhost pvt IP46 login\n"
                         "261214 20:54:59 3072 XrootdXeq: root.2:7@localhost disc 0:00:00 (sendfile failure)\n");
    // A log that did not exist when the watch was made: all of it is new.
    append("cmsd.log", "261214 20:55:00 3080 XrdLink: Unable to send file to root.3:9@localhost; operation canceled");
    EXPECT_EQ(watch.newLines(),
              (std::vector<ServerLine>{
                  {"xrootd", "sendfile failure", "261214 20:54:59 3072 XrootdXeq: root.2:7@localhost disc 0:00:00 (sendfile failure)"},
                  {"cmsd", "sendfile failure",
                   "261214 20:55:00 3080 XrdLink: Unable to send file to root.3:9@localhost; operation canceled"}}));
}

TEST_F(LogWatch, ALogBegunAnewIsReadFromItsStart)
{
    append("xrootd.log", std::string(4096, 'x') + "\n");
    ServerLogWatch watch({{"xrootd", path("xrootd.log")}});
    std::ofstream(path("xrootd.log"), std::ios::trunc) << "disc 0:00:00 (sendfile failure)\n";
    ASSERT_EQ(watch.newLines().size(), 1u);
}

TEST_F(LogWatch, HidesTheSecretsOfAURLInALine)
{
    ServerLogWatch watch({{"xrootd", path("xrootd.log")}});
    append("xrootd.log", "XrdLink: Unable to send file to root.4:7@localhost; root://h//f?authz=s3cret&x=1\n");
    const std::vector<ServerLine> lines = watch.newLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].line.find("s3cret"), std::string::npos) << lines[0].line;
    EXPECT_NE(lines[0].line.find("root://h//f?authz=REDACTED&x=1"), std::string::npos) << lines[0].line;
}

TEST_F(LogWatch, ReadsABoundedAmountAndSaysWhenItCut)
{
    ServerLogWatch watch({{"xrootd", path("xrootd.log")}});
    const std::string routine = "261214 20:54:59 3072 XrootdXeq: root.2:7@localhost pvt IP46 login\n";
    std::string text;
    while (text.size() <= ServerLogWatch::readLimit) text += routine;
    append("xrootd.log", text + "disc 0:00:00 (sendfile failure)\n");
    const std::vector<ServerLine> lines = watch.newLines();
    ASSERT_EQ(lines.size(), 1u); // the line past the limit is not read
    EXPECT_EQ(lines[0].pattern, "log cut");
    EXPECT_EQ(lines[0].line, "only the first 4 MiB of the " + std::to_string(text.size() + 32) +
                                 " bytes it gained were read");
}

TEST_F(LogWatch, AVeryLongLineIsMatchedAndKeptOnlyInItsBeginning)
{
    ServerLogWatch watch({{"xrootd", path("xrootd.log")}});
    const std::string head = "XrootdXeq: root.2:7@localhost disc 0:00:00 (sendfile failure) ";
    append("xrootd.log", head + std::string(1 << 20, 'x') + "\n");
    const std::vector<ServerLine> lines = watch.newLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].pattern, "sendfile failure");
    EXPECT_EQ(lines[0].line, head + std::string(4096 - head.size(), 'x'));
}

// Who a line is given to.
struct Attribution {
    const char *name;
    std::string line;
    int owner; // the case's index, -1 for the target
};

class Attribute : public ::testing::TestWithParam<Attribution> {};

TEST_P(Attribute, ToTheProbeItNamesElseTheFileElseTheTarget)
{
    // Two rounds of two cases: each a probe and a file a round; the second case's file
    // name begins with the first's.
    const std::vector<CaseClues> clues = {{{4100, 4200}, {"kest-run-kesthead-5", "r2-kest-run-kesthead-5"}},
                                          {{4101, 4201}, {"kest-run-kesthead-5000-bytes"}}};
    const ServerLine line{"xrootd", "error", GetParam().line};
    // kest itself and the service's daemons.
    const AttributedLines a = attributeServerLines({line}, clues, {777, 888});
    ASSERT_EQ(a.cases.size(), 2u);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(a.cases[i], i == GetParam().owner ? std::vector<ServerLine>{line} : std::vector<ServerLine>{})
            << "case " << i;
    EXPECT_EQ(a.target, GetParam().owner < 0 ? std::vector<ServerLine>{line} : std::vector<ServerLine>{});
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Attribute,
    ::testing::Values(
        Attribution{"FirstRoundsProbe", "XrdLink: Unable to send file to root.4100:7@localhost; operation canceled", 0},
        Attribution{"SecondRoundsProbe", "XrootdXeq: nobody.4201:33@[::1] disc 0:00:00 (sendfile failure)", 1},
        Attribution{"ProbeBeforeFile", "root.4101:7@localhost error opening /data/kest-run-kesthead-5", 1},
        Attribution{"LongestFileName", "ofs_open: unable to open /kest-run-kesthead-5000-bytes; error 5", 1},
        Attribution{"ShorterFileName", "ofs_open: unable to open /kest-run-kesthead-5; error 5", 0},
        Attribution{"AnotherClient", "XrdLink: Unable to send file to root.999:7@localhost; operation canceled", -1},
        Attribution{"NoClientNoFile", "XrdSched: error starting a thread", -1},
        // Any client may name a case's file: only kest's own are taken at their word.
        Attribution{"AnotherClientNamingAFile", "ofs_open: error.999:7@localhost unable to open /kest-run-kesthead-5; error 5",
                    -1},
        Attribution{"KestItselfNamingAFile", "ofs_open: root.777:7@localhost unable to open /kest-run-kesthead-5; error 5", 0},
        Attribution{"ADaemonNamingAFile", "ofs_open: nobody.888:7@localhost unable to open /kest-run-kesthead-5000-bytes; error 5",
                    1},
        Attribution{"ProbeBesideAnotherClient", "XrdLink: root.999:7@localhost then root.4200:8@localhost; error", 0}),
    [](const auto &info) { return std::string(info.param.name); });

// A case's verdict once its server logged lines: only --strict-server changes it, and
// only that of a case that did not fail already.
struct Strictness {
    const char *name;
    Verdict before;
    bool strict;
    bool lines;
    Verdict after;
};

class ServerVerdict : public ::testing::TestWithParam<Strictness> {};

TEST_P(ServerVerdict, FailsAPassOnlyWhenStrict)
{
    const Strictness &s = GetParam();
    CaseResult r;
    r.verdict = s.before;
    if (s.before == Verdict::Note) r.note = "the service kept it";
    if (s.lines)
        r.serverLines = {{"xrootd", "sendfile failure", "XrdLink: Unable to send file to root.1:7@localhost"},
                         {"ds1 xrootd", "error", "line\nbroken"}};
    const std::vector<std::string> reasonsBefore = r.reasons;
    judgeServerLines(r, s.strict);
    EXPECT_EQ(r.verdict, s.after);
    if (s.after == Verdict::Fail && s.before != Verdict::Fail) {
        EXPECT_EQ(r.reasons, std::vector<std::string>{
                                 "the server logged 2 lines while it ran: xrootd sendfile failure: XrdLink: Unable to "
                                 "send file to root.1:7@localhost; ds1 xrootd error: line\\nbroken"});
    } else {
        EXPECT_EQ(r.reasons, reasonsBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerVerdict,
    ::testing::Values(Strictness{"PassStaysWithoutStrict", Verdict::Pass, false, true, Verdict::Pass},
                      Strictness{"PassFailsWhenStrict", Verdict::Pass, true, true, Verdict::Fail},
                      Strictness{"NoteFailsWhenStrict", Verdict::Note, true, true, Verdict::Fail},
                      Strictness{"PassWithoutLinesStays", Verdict::Pass, true, false, Verdict::Pass},
                      Strictness{"KnownDeviationStays", Verdict::XFail, true, true, Verdict::XFail}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kest::test
