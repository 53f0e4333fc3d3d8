// Targets beyond the built-in configurations: the operator's own server configuration,
// several endpoints at once (given one by one or as a file of named targets), and an
// earlier run as a baseline.
#include "harness.hh"
#include "cases/cases.hh"
#include "services/daemon.hh"
#include "services/confine.hh"
#include "cli/targets.hh"
#include "tools/text.hh"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

namespace kest::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the kest program as a child process against configurations, endpoints and baselines that
// the tests prepare, and judges it by its exit status, standard output and standard error. Input
// files go into a temporary directory that lives as long as the test, and remote targets are
// directories made on the shared test server. Across these tests status 0 is a run with nothing to
// report, 1 a failed case or a cell that moved against the baseline, 2 something that could not be
// used, and 3 the same under --nagios. Where a refusal must be one line, lineCount counts the
// newlines, so text without a final newline would not pass as a line.
std::size_t lineCount(const std::string &text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

std::string write(const TempDir &dir, const std::string &name, const std::string &text)
{
    // Replaces a file of the same name, which lets a loop reuse one name for several texts. The
    // temporary stream closes before the return, so kest finds the whole text.
    std::string path = dir.path() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

// A directory of its own on the test server, for one target.
std::string directory(const std::string &tag)
{
    // The process id keeps test programs running at the same time apart on the shared server, and
    // the tag keeps the targets within one of them apart. The final slash makes the URL name a
    // directory.
    std::string dir = testServer().url + "/kest-targets-" + tag + "-" + std::to_string(getpid()) + "/";
    makeRemoteDirectory(dir);
    return dir;
}

// ---- the operator's own configuration -----------------------------------------------------

TEST(ServerConfig, IsTriedWithKestsLinesTakingPrecedence)
{
    TempDir dir("kest-server-config");
    // The operator's lines: persist-on-close (which shows in the abandoned writer's case)
    // and a port and admin path of their own, which kest's replace.
    const std::string cfg = write(dir, "site.cfg",
                                  "# a site's data server\nxrd.port 1\nall.adminpath /nonexistent/admin\n"
                                  "all.export /\nxrootd.chksum adler32\nofs.persist auto hold 0\n");
    // Only the cases of two probes run: kesthead shows that the server works at all, kestkill that
    // the operator's ofs.persist line reached it.
    Outcome o = runKest({"--server-config", cfg, "--only", "kesthead,kestkill"}, {}, 120s);
    // Asserted before the status is looked at, since a status means something only for a program
    // that exited by itself and was not stopped at the time limit.
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    // Here 1 is the wanted result: persist-on-close makes the abandoned writer's case fail, and a
    // status of 0 would mean the operator's line was lost.
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.out.find("FAIL  kestkill-abandoned"), std::string::npos) << "persist-on-close took effect:\n" << o.out;
    EXPECT_NE(o.out.find("PASS  kesthead-5000-bytes"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("(xrootd with " + cfg + " at root://127.0.0.1:"), std::string::npos) << o.out;
    // Replacing the port and the admin path is not told, unlike the directives left out in a later
    // test, which are named on standard error.
    EXPECT_EQ(o.err, "");
}

TEST(ServerConfig, ThatXrootdRefusesIsOneLineWithItsReason)
{
    TempDir dir("kest-server-config");
    // A library that does not exist makes xrootd itself refuse to start, so the reason in the
    // message has to come from xrootd's own output.
    const std::string cfg = write(dir, "broken.cfg", "all.export /\nxrootd.seclib /nonexistent/libkest-none.so\n");
    Outcome o = runKest({"--server-config", cfg}, {}, 60s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(lineCount(o.err), 1u) << o.err;
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with the prefix. What follows is xrootd's wording and is not compared whole.
    EXPECT_EQ(o.err.rfind("kest: xrootd refused the configuration " + cfg + ": ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find("/nonexistent/libkest-none.so"), std::string::npos) << "xrootd's own reason: " << o.err;
    EXPECT_EQ(o.out, "");
}

TEST(ServerConfig, DirectivesReachingBeyondThisHostAreLeftOutAndToldOnce)
{
    // A manager that must never hear from the server being tried, on an address of its own.
    const SilentListener manager("127.0.0.5");
    // Without an address the file would name no manager, and the check that nobody called it would
    // prove nothing.
    ASSERT_FALSE(manager.address().empty()) << "cannot listen on 127.0.0.5";
    TempDir dir("kest-server-config");
    // A real port number, so that the xrd.protocol line is valid in itself and kest has a port to
    // name when it moves the protocol to its own.
    const std::string http = std::to_string(freeLoopbackPort());
    const std::string cfg = write(dir, "member.cfg",
                                  "all.role server\nall.manager " + manager.address() +
                                      "\nif exec cmsd\n  cms.manager \\\n    " + manager.address() +
                                      "\nfi\nxrd.allow host *\nxrd.protocol XrdHttp:" + http + " libXrdHttp.so\nall.export /\n");
    Outcome o = runKest({"--server-config", cfg, "--only", "kesthead,kestkill"}, {}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << "the cases run on what is left:\n" << o.out << o.err;
    EXPECT_FALSE(manager.called()) << "the server being tried called the manager named in its file";
    // Compared whole, so a directive told twice, or a further one left out, fails the test. The
    // all.role line is not in the note.
    EXPECT_EQ(o.err, "kest: tried " + cfg +
                         " with the server kept on this host: line 2 all.manager left out (a server being tried "
                         "joins no cluster); line 4 cms.manager left out (a server being tried joins no cluster); "
                         "line 7 xrd.allow left out (only this host may connect); line 8 xrd.protocol served on "
                         "kest's port, not " + http + " (kest's port is the only one)\n");
    EXPECT_EQ(o.out.find("left out"), std::string::npos) << "the note stays off the report:\n" << o.out;
}

// A configuration file named like one of kest's configurations runs beside it under a
// name of its own, as two URLs on one host do.
TEST(ServerConfig, NamedLikeAConfigurationRunsBesideIt)
{
    TempDir dir("kest-server-config");
    const std::string cfg = write(dir, "plain.cfg", "all.export /\n");
    Outcome o = runKest({"--server-config", cfg, "--config", "plain", "--only", "kesthead-0-bytes"}, {}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    // The file comes first on the command line, yet the built-in configuration keeps the name
    // "plain" and the file, whose stem is also "plain", becomes "plain-2". The columns stay in the
    // order given.
    EXPECT_TRUE(std::regex_search(o.out, std::regex("\ncase +plain-2 +plain\n"))) << o.out;
    EXPECT_NE(o.out.find("kest: plain-2: 1 case: 1 passed, 0 failed, 0 notes in "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("(xrootd with " + cfg + " at root://127.0.0.1:"), std::string::npos) << o.out;
}

// ---- several endpoints --------------------------------------------------------------------

TEST(SeveralTargets, OneDeadIsOneLineAndAnEmptyColumnTheOthersRun)
{
    const std::string a = directory("a"), b = directory("b");
    // The third URL points at port 1 on this host, where no server is expected, so connecting
    // fails at once and does not use up the time limit.
    Outcome o = runKest({"--only", "kesthead,kestpatch", a, b, "root://127.0.0.1:1//kest/"}, {}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2) << "a target could not run:\n" << o.out << o.err;
    const std::string port = testServer().url.substr(7, testServer().url.size() - 8); // 127.0.0.1:PORT
    EXPECT_TRUE(std::regex_search(o.out, std::regex("\ncase +" + port + " +" + port + "-2 +127\\.0\\.0\\.1:1\n"))) << o.out;
    // A target that could not run shows "-" and not FAIL: nothing was learnt about it.
    EXPECT_TRUE(std::regex_search(o.out, std::regex("\nkesthead-5000-bytes +PASS +PASS +-\n"))) << o.out;
    EXPECT_NE(o.err.find("kest: 127.0.0.1:1: not run: cannot use root://127.0.0.1:1//kest/: cannot connect"),
              std::string::npos)
        << o.err;
    // One line in all, although several cases were selected: the dead target is told once and not
    // for each case.
    EXPECT_EQ(lineCount(o.err), 1u) << o.err;
    EXPECT_NE(o.out.find("kest: 127.0.0.1:1: not run: "), std::string::npos) << o.out;
    EXPECT_TRUE(listRemoteDirectory(a).empty() && listRemoteDirectory(b).empty()) << "every case removed its file";
}

TEST(SeveralTargets, AFileOfNamedTargetsNamesTheColumns)
{
    TempDir dir("kest-targets-file");
    // Two spaces after siteA and one after siteB: the gap between name and URL may be of any
    // width.
    const std::string file = write(dir, "sites.txt",
                                   "# our endpoints\n\nsiteA  " + directory("named-a") + "\n" + "siteB " +
                                       directory("named-b") + "\n");
    Outcome o = runKest({"--targets", file, "--only", "kesthead-5000-bytes"}, {}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(std::regex_search(o.out, std::regex("\ncase +siteA +siteB\n"))) << o.out;
    for (const char *name : {"siteA", "siteB"})
        EXPECT_NE(o.out.find(std::string("kest: ") + name + ": 1 case: 1 passed"), std::string::npos) << name;

    // The first line is good and the second is not, which shows that the whole file is refused and
    // no run starts with the targets read so far.
    const std::string bad = write(dir, "bad.txt", "siteA root://h//d/\nsite/B root://h//e/\n");
    Outcome refused = runKest({"--targets", bad}, {}, 30s);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find(bad + ":2: the name site/B is not one"), std::string::npos) << refused.err;
}

// A targets file that names no target, or is no file of targets at all, is refused in
// one line naming it: it never runs kest's own server instead, never waits on a pipe
// and never reads without end.
struct UnusableTargets {
    const char *name;
    std::string (*make)(const TempDir &dir); // the path to give --targets
    const char *says;                        // after "kest: "
};

// The same refusals as in the tests of readTargetsFile, here seen through the whole program, with
// its exit status and the stream the line goes to.
class TargetsFile : public ::testing::TestWithParam<UnusableTargets> {};

TEST_P(TargetsFile, ThatCannotServeIsRefusedInOneLine)
{
    TempDir dir("kest-targets-unusable");
    // The file is made only now, since the temporary directory does not exist when the parameters
    // are set up. The make functions are plain function pointers, so the lambdas given for them
    // can capture nothing.
    const std::string path = GetParam().make(dir);
    const std::string says = replaceAll(GetParam().says, "{path}", path);
    // Each file is tried twice, as an ordinary run and as a monitoring check. The reason is the
    // same; the check puts it on standard output after "KEST UNKNOWN - " with status 3, the run on
    // standard error after "kest: " with status 2.
    for (const bool check : {false, true}) {
        std::vector<std::string> args = {"--targets", path};
        if (check) args.insert(args.begin(), "--nagios");
        Outcome o = runKest(args, {}, 60s);
        ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
        EXPECT_EQ(o.status, check ? 3 : 2) << o.out << o.err;
        EXPECT_EQ(check ? o.out : o.err, (check ? "KEST UNKNOWN - " : "kest: ") + says + "\n");
        // The other stream must be empty, so the reason is not told twice and no report has been
        // started.
        EXPECT_EQ(check ? o.err : o.out, "");
    }
}

// Two texts here spell out the limits, 1048576 and 16512, while the files are sized from the
// constants. Changing maxTargetsFileBytes or maxTargetLineBytes therefore means changing these
// texts too.
INSTANTIATE_TEST_SUITE_P(
    Unusable, TargetsFile,
    ::testing::Values(
        UnusableTargets{"Empty", [](const TempDir &d) { return write(d, "empty.txt", ""); },
                        "no targets in {path} (only blank lines and comments)"},
        UnusableTargets{"OnlyComments", [](const TempDir &d) { return write(d, "c.txt", "# sites\n\n   \n#x root://h//d/\n"); },
                        "no targets in {path} (only blank lines and comments)"},
        UnusableTargets{"Directory", [](const TempDir &d) { return d.path(); },
                        "the targets file {path} is a directory; name a file of targets, one per line"},
        UnusableTargets{"FifoWithoutWriter",
                        [](const TempDir &d) {
                            const std::string path = d.path() + "/fifo";
                            // EXPECT and not ASSERT: a failing ASSERT returns without a value,
                            // which does not compile in a function that returns a string.
                            EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
                            return path;
                        },
                        "the targets file {path} is not a regular file (a pipe or a device); name a file of targets, one per line"},
        UnusableTargets{"EndlessDevice", [](const TempDir &) { return std::string("/dev/zero"); },
                        "the targets file {path} is not a regular file (a pipe or a device); name a file of targets, one per line"},
        UnusableTargets{"TooLarge",
                        [](const TempDir &d) { return write(d, "big.txt", std::string(maxTargetsFileBytes + 1, '\n')); },
                        "the targets file {path} is larger than 1048576 bytes, more than a targets file holds"},
        UnusableTargets{"LineTooLong",
                        [](const TempDir &d) {
                            return write(d, "long.txt", "# fine\nsite root://h//" + std::string(maxTargetLineBytes, 'd') + "/\n");
                        },
                        "{path}:2: the line is longer than 16512 bytes, more than a name and a URL take"},
        UnusableTargets{"Missing", [](const TempDir &d) { return d.path() + "/none.txt"; },
                        "cannot read the targets file {path}: No such file or directory"}),
    [](const auto &info) { return std::string(info.param.name); });

// A name in a targets file may hold ':', as the names kest makes from host:port do; every
// report shows it as given.
TEST(SeveralTargets, ANameWithAColonIsTakenAndReported)
{
    TempDir dir("kest-targets-colon");
    const std::string file = write(dir, "sites.txt", "site:a " + directory("colon-a") + "\nsite:b " + directory("colon-b") + "\n");
    const std::string junit = dir.path() + "/report.xml", html = dir.path() + "/report.html";
    // One run writes all three reports, TAP on standard output and the other two to files, so they
    // are checked on the same results.
    Outcome o = runKest({"--tap", "--junit", junit, "--html", html, "--targets", file, "--only", "kesthead-0-bytes"}, {},
                        120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    // TAP numbers its lines across targets, so with one case each siteB's counterpart here,
    // site:b, is number 2. The target's name stands before the case's, parted by a slash, which a
    // name cannot hold.
    EXPECT_NE(o.out.find("ok 1 - site:a/kesthead-0-bytes\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("ok 2 - site:b/kesthead-0-bytes\n"), std::string::npos) << o.out;
    EXPECT_NE(slurp(junit).find("<testsuite name=\"kest.site:a\""), std::string::npos) << slurp(junit);
    EXPECT_NE(slurp(html).find("<th>site:b</th>"), std::string::npos) << slurp(html);
}

// ---- a baseline -----------------------------------------------------------------------------

class Baseline : public ::testing::Test {
protected:
    // A report of `args` written to `name`; its exit status.
    int report(const std::vector<std::string> &args, const std::string &name)
    {
        // Built by hand because the JSON has to go to a file that a later run reads with
        // --baseline.
        Command cmd;
        cmd.program = kestProgram();
        cmd.args = {"kest", "--json"};
        cmd.args.insert(cmd.args.end(), args.begin(), args.end());
        cmd.env = environmentWith({});
        cmd.stdoutPath = dir.path() + "/" + name;
        Outcome o = kestOutcome(kest::run(cmd, 120s));
        // The -1 matches no status a test expects, so a run that was killed or timed out fails the
        // caller's assertion.
        return o.end == Outcome::End::Exited ? o.status : -1;
    }
    TempDir dir{"kest-baseline"};
    // Strict: the cache's known refusals count as failures, which a baseline then keeps.
    const std::vector<std::string> cells = {"--strict", "--config", "plain,xcache", "--only", "kesthead-5000-bytes,kestcut"};
};

TEST_F(Baseline, AnUnchangedRunExitsZeroThoughCellsFail)
{
    // The baseline itself must hold failures, or the status 0 below would show nothing about
    // failures that were there before.
    ASSERT_EQ(report(cells, "before.json"), 1) << "xcache fails its writes";
    std::vector<std::string> args = cells;
    args.insert(args.end(), {"--baseline", dir.path() + "/before.json"});
    Outcome o = runKest(args, {}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    // The cache refuses writes: the cases that write a file to check fail there.
    std::string unknown;
    // Reads the selection from the last element of cells, so the argument of --only has to stay
    // last there. Counting from the case table keeps the numbers right when cases are added.
    const std::vector<Case> cases = selectCases(cells.back(), unknown);
    // The expected failures are the cases that have content and whose probe writes; the others
    // pass through the cache.
    const auto refused = std::count_if(cases.begin(), cases.end(),
                                       [](const Case &c) { return c.content && findProbe(c.probe)->writes(); });
    EXPECT_NE(o.out.find("kest: xcache: " + std::to_string(cases.size()) + " cases: " +
                         std::to_string(cases.size() - refused) + " passed, " + std::to_string(refused) +
                         " failed, 0 notes in "),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("; against the baseline " + std::to_string(cases.size()) + " as before, 0 moved"),
              std::string::npos)
        << o.out;
    // "(was " marks a cell that differs from the baseline, so not one may appear.
    EXPECT_EQ(o.out.find("(was "), std::string::npos) << o.out;
}

TEST_F(Baseline, AMovedCellIsMarkedAndExitsOne)
{
    // The baseline: kesthead failing (the test-only wrong one); now it passes.
    TempDir probes("kest-baseline-probes");
    // Stands in for kesthead only in the run that makes the baseline; the second run is given no
    // --probes and uses the usual one.
    linkProbes(probes.path(), {"kesthead"});
    std::vector<std::string> before = cells;
    before.insert(before.end(), {"--probes", probes.path()});
    ASSERT_EQ(report(before, "before.json"), 1);
    std::vector<std::string> args = cells;
    args.insert(args.end(), {"--baseline", dir.path() + "/before.json"});
    Outcome o = runKest(args, {}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    // Moving from FAIL to PASS also gives 1. The cache's own failures are not the cause, as they
    // are in the baseline too and an unchanged run gives 0.
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(std::regex_search(o.out, std::regex("\nkesthead-5000-bytes +PASS \\(was FAIL\\) +PASS \\(was FAIL\\)\n")))
        << o.out;
    std::string unknown;
    const std::size_t cases = selectCases(cells.back(), unknown).size();
    // Both columns moved, yet the text says 1, so the count is kept for each target and not summed
    // over the table.
    EXPECT_NE(o.out.find("; against the baseline " + std::to_string(cases - 1) + " as before, 1 moved"),
              std::string::npos)
        << o.out;
}

TEST_F(Baseline, FromAnotherVersionOrDamagedIsOneLineAndStatusTwo)
{
    // Three ways to be unusable: a report of another version, JSON cut off inside a string, and
    // sound JSON of the right version whose case has no name.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"older.json", R"({"kest_version": "0.0.1", "service": "x", "cases": []})"},
        {"cut.json", R"({"kest_version": "0.1.0", "cases": [{"name": "kesthead-0-byt)"},
        {"other.json", R"({"kest_version": "0.1.0", "cases": [{"title": "not a case"}]})"},
    };
    for (const auto &[name, text] : files) {
        const std::string path = write(dir, name, text);
        Outcome o = runKest({"--baseline", path}, {}, 30s);
        EXPECT_EQ(o.status, 2) << name;
        EXPECT_EQ(lineCount(o.err), 1u) << name << ": " << o.err;
        // Only the start is compared, since the reasons differ.
        EXPECT_EQ(o.err.rfind("kest: the baseline " + path + " ", 0), 0u) << o.err;
        EXPECT_EQ(o.out, "") << "no case ran for " << name;
    }
}

// A verdict a baseline holds is one kest gives, or the baseline is refused: what a file
// holds never reaches a terminal or a TAP reader unescaped.
// Whatever is wrong in a baseline is said in kest's words, naming the part.
TEST_F(Baseline, ThatIsNoReportOfKestsSaysWhatIsWrong)
{
    // Cases and targets are counted from 1 in the messages, and a target's name is added once it
    // is known. A name that is a number counts as no name. The last text is 79 bytes long and ends
    // inside a string, so byte 80 is the first one missing.
    const std::vector<std::pair<std::string, std::string>> files = {
        {R"([1, 2])", "it has no kest_version"},
        {R"({"kest_version": "0.1.0", "cases": {"name": "x"}})", "it has no cases"},
        {R"({"kest_version": "0.1.0", "cases": [{"name": "kesthead-0-bytes", "verdict": "PASS"}, {"name": "x"}]})",
         "case 2 has no verdict"},
        {R"({"kest_version": "0.1.0", "cases": [["kesthead-0-bytes", "PASS"]]})", "case 1 has no name"},
        {R"({"kest_version": "0.1.0", "targets": [{"name": "a", "cases": []}, {"cases": []}]})", "target 2 has no name"},
        {R"({"kest_version": "0.1.0", "targets": [{"name": "a", "cases": [{"name": 7, "verdict": "PASS"}]}]})",
         "case 1 of target 1 (a) has no name"},
        {R"({"kest_version": "0.1.0", "cases": [{"name": "kesthead-0-bytes", "verdict": "PA)",
         "its JSON breaks off or goes wrong at byte 80"},
    };
    for (const auto &[text, says] : files) {
        const std::string path = write(dir, "wrong.json", text);
        Outcome o = runKest({"--baseline", path}, {}, 30s);
        EXPECT_EQ(o.status, 2) << text;
        EXPECT_EQ(o.err, "kest: the baseline " + path + " is not a kest --json report: " + says + "\n") << text;
    }
    Outcome folder = runKest({"--baseline", dir.path()}, {}, 30s);
    EXPECT_EQ(folder.status, 2);
    EXPECT_EQ(folder.err, "kest: the baseline " + dir.path() + " is a directory; name a kest --json report\n");
}

TEST_F(Baseline, WithAVerdictKestNeverGivesIsRefused)
{
    const std::string path = write(dir, "escapes.json",
                                   R"({"kest_version": "0.1.0", "cases": [{"name": "kesthead-0-bytes", "verdict": "PASS"},)"
                                   R"( {"name": "kesthead-5000-bytes", "verdict": "\u001b[2J\u001b[HFAIL"}]})");
    for (const char *format : {"--tap", "--json", "--nagios"}) {
        Outcome o = runKest({format, "--only", "kesthead-0-bytes", "--baseline", path}, {}, 30s);
        ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
        const bool check = std::string(format) == "--nagios";
        EXPECT_EQ(o.status, check ? 3 : 2) << format << ": " << o.out << o.err;
        // With --nagios only the first line of standard output is compared.
        const std::string line = check ? o.out.substr(0, o.out.find('\n') + 1) : o.err;
        // The escape comes back as the four visible characters \x1B, so the message still shows
        // what the file held. The accepted verdicts are listed in it, and a new one would change
        // this text.
        EXPECT_EQ(line, std::string(check ? "KEST UNKNOWN - " : "kest: ") + "the baseline " + path +
                            " is not a kest --json report: case 2 (kesthead-5000-bytes) has the verdict "
                            "\"\\x1B[2J\\x1B[HFAIL\", not PASS, FAIL, NOTE, XFAIL or XPASS\n")
            << format;
        // Searches both streams whole, so the raw byte cannot slip through in a part the
        // comparison above leaves out.
        EXPECT_EQ((o.out + o.err).find('\x1b'), std::string::npos) << format << ": an escape reached the output";
    }
}

} // namespace
} // namespace kest::test
