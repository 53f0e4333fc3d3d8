// kest runs end to end: on its own embedded server and on the URL of a separately started
// one, with wrong probes, several rounds, usage and environment errors, the probes'
// client bounds, and the threads of many targets.
#include "kest_end_to_end.hh"

#include "cli/options.hh"
#include "run/probe_setup.hh"
#include "tools/text.hh"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kest::test {
namespace {

namespace fs = std::filesystem;

TEST(Kest, ListsItsCasesInOrderWithProbeAndWhat)
{
    Outcome o = runKest({"--list"});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0);
    std::istringstream lines(o.out);
    for (const Case &c : suiteCases()) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << c.name << " is not listed:\n" << o.out;
        EXPECT_TRUE(std::regex_match(line, std::regex(c.name + " +" + c.probe + " +.*"))) << line;
        EXPECT_EQ(line.substr(line.size() - c.what.size()), c.what) << line;
    }
    std::string more;
    EXPECT_FALSE(std::getline(lines, more)) << "listed but not in the table: " << more;
}

TEST(Kest, PassesOnItsEmbeddedServer)
{
    Outcome o = runKest({});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.err, "");
    expectTotals(o.out, caseCount(), 0);
    EXPECT_EQ(countMatches("\n" + o.out, R"(\nPASS  )"), static_cast<int>(caseCount()) - 1) << "a live line per case";
    EXPECT_NE(o.out.find("NOTE  kestkill-abandoned"), std::string::npos);
    // Whether the service lets the file be opened again at once depends on when it notices
    // the lost writer: both are reported, and the bytes written are there either way.
    EXPECT_TRUE(std::regex_search(o.out, std::regex("abandoned file: 1024 bytes, as written; (reopened for writing at "
                                                    "once|not reopened for writing at once: .*, released after [0-9.]+ s)")))
        << o.out;
}

TEST(Kest, PassesOnAnotherServersUrlAndLeavesNoFile)
{
    std::string dir = testServer().url + "/kest-url-" + std::to_string(getpid()) + "/";
    makeRemoteDirectory(dir);
    Outcome o = runKest({dir});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    expectTotals(o.out, caseCount(), 0);
    EXPECT_TRUE(listRemoteDirectory(dir).empty()) << "every case removes its file";
}

// A URL of a stock xrootd: what kest knows of xrootd holds for it too, so its locking is
// a known deviation and the run says why; --profile none judges it by the client's alone.
TEST(KestExplore, AUrlThatAnswersAsXrootdIsJudgedAsXrootd)
{
    std::string dir = testServer().url + "/kest-explore-url-" + std::to_string(getpid()) + "/";
    makeRemoteDirectory(dir);
    TempDir reproducers("kest-explore-url");
    const std::vector<std::string> explore = {"explore", "--seed", "1", "--ops", "150", "--reproducers",
                                              reproducers.path(), dir};
    Outcome known = runKest(explore, {}, std::chrono::seconds(240));
    ASSERT_EQ(known.end, Outcome::End::Exited) << describe(known);
    EXPECT_EQ(known.status, 0) << known.out << known.err;
    EXPECT_TRUE(std::regex_search(known.out, std::regex("\nkest: [^\n]* \\(root://[^\n]*/ \\(answers as xrootd "
                                                        "v[0-9][^ ]*: what kest knows of xrootd holds for it too\\)\\)\n")))
        << known.out;
    EXPECT_NE(known.out.find("XFAIL refused-open-beside-writer: xrootd refuses an open"), std::string::npos) << known.out;

    std::vector<std::string> none = explore;
    none.insert(none.begin() + 1, {"--profile", "none"});
    Outcome unknown = runKest(none, {}, std::chrono::seconds(240));
    ASSERT_EQ(unknown.end, Outcome::End::Exited) << describe(unknown);
    EXPECT_EQ(unknown.status, 1) << unknown.out;
    EXPECT_NE(unknown.out.find("\nFAIL refused-open-beside-writer\n"), std::string::npos) << unknown.out;
    EXPECT_EQ(unknown.out.find("answers as xrootd"), std::string::npos) << unknown.out;
    EXPECT_TRUE(listRemoteDirectory(dir).empty()) << "every sequence removes its file";
}

// Options count wherever they stand among the URLs, as if they came first; only "--"
// ends them. "{dir}" stands for a directory of the test server.
TEST(Kest, TakesOptionsAfterUrls)
{
    const std::string dir = testServer().url + "/kest-late-options-" + std::to_string(getpid()) + "/";
    makeRemoteDirectory(dir);
    struct Run {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> says; // on standard output
    };
    const std::vector<Run> runs = {
        {{"{dir}", "--nagios", "--only", "kesthead-0-bytes"}, 0, {"KEST OK - 1 passed, 0 notes"}},
        {{"--config", "plain", "{dir}", "--only", "kesthead-0-bytes"},
         0,
         {"kest: plain: 1 case: 1 passed", "kest: " + dir.substr(7, dir.find('/', 7) - 7) + ": 1 case: 1 passed"}},
        {{"--only", "kesthead-0-bytes", "--", "--nagios"}, 2, {}},
    };
    for (const Run &run : runs) {
        std::vector<std::string> args;
        std::string where = "kest";
        for (const std::string &a : run.args) {
            args.push_back(a == "{dir}" ? dir : a);
            where += " " + a;
        }
        Outcome o = runKest(args, {}, std::chrono::seconds(120));
        ASSERT_EQ(o.end, Outcome::End::Exited) << where << ": " << describe(o);
        EXPECT_EQ(o.status, run.status) << where << ":\n" << o.out << o.err;
        for (const std::string &text : run.says) EXPECT_NE(o.out.find(text), std::string::npos) << where << ":\n" << o.out;
        if (run.status == 2) {
            EXPECT_NE(o.err.find("cannot use --nagios: not a URL"), std::string::npos) << where << ": " << o.err;
        }
    }
    EXPECT_TRUE(listRemoteDirectory(dir).empty()) << "every case removes its file";
}

TEST(Kest, KeepsAndListsTheFilesWhenAsked)
{
    std::string dir = testServer().url + "/kest-keep-" + std::to_string(getpid()) + "/";
    makeRemoteDirectory(dir);
    Outcome o = runKest({"--keep", "--only", "kesttail,kestpatch-missing", dir});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out;
    auto left = listRemoteDirectory(dir);
    // The files of kesttail's cases that make one; the missing-file case leaves none.
    const auto kept = std::count_if(suiteCases().begin(), suiteCases().end(),
                                    [](const Case &c) { return c.probe == "kesttail" && c.content; });
    EXPECT_EQ(left.size(), static_cast<std::size_t>(kept)) << o.out;
    for (const auto &name : left) {
        EXPECT_NE(o.out.find(name), std::string::npos) << name << " is listed";
        removeRemote(dir + name);
    }
}

TEST_F(WrongProbes, AreReportedAsFailuresWithTheirDetail)
{
    Outcome o = runKest({"--probes", dir.path(), "--timeout", roomySeconds(10), "--only", "kesthead-5000-bytes,kestpatch-10000-bytes,kestreverse-20000-bytes,kesttail"});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 1) << o.out;
    expectTotals(o.out, 3 + casesOf({"kesttail"}), 3); // kesttail names all of its cases
    EXPECT_NE(o.out.find("FAIL  kesthead-5000-bytes"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("ended with status 3, expected status 0"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("file: first difference at byte 2049: expected 1, seen 0"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("hung: still running after " + roomySeconds(10) + " s, killed"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("PASS  kesttail-10000-bytes"), std::string::npos) << o.out;
}

// The whole suite, every case: a message that names the file (kestreverse-missing's)
// differs from round to round only by the round's own file.
TEST(KestRepeat, RunsEveryRoundAndPassesWhenNothingChanges)
{
    Outcome o = runKest({"--repeat", "3", testServer().url + "/"});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    for (const char *round : {"round 1 of 3\n", "\nround 2 of 3\n", "\nround 3 of 3\n"})
        EXPECT_NE(o.out.find(round), std::string::npos) << round << " missing:\n" << o.out;
    EXPECT_EQ(countMatches(o.out, "PASS  kestreverse-missing "), 3) << "a live line each round:\n" << o.out;
    EXPECT_EQ(o.out.find("outcome changed between rounds"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(", 3 rounds ("), std::string::npos) << o.out;
    expectTotals(o.out, caseCount(), 0);
}

TEST_F(WrongProbes, RepeatFailsACaseWhoseOutcomeChangesBetweenRounds)
{
    // Under this setting the test-only kesttail ends with 255 (as on a missing file) and
    // with 0 in turn.
    fs::remove(dir.path() + "/kesttail");
    fs::create_symlink(KEST_FAKE_PROBE, dir.path() + "/kesttail");
    const std::string flip = dir.path() + "/flip";
    Outcome o = runKest({"--probes", dir.path(), "--repeat", "4", "--json", "--only", "kesttail-missing,kestcut-usage"},
                        {"KEST_FAKE_FLIP_FILE=" + flip});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.out.find("\"rounds\": 4,"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("outcome changed between rounds: PASS, status 255 in rounds 1, 3; FAIL, status 0 in rounds 2, 4"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("\"summary\": {\"cases\": 2, \"passed\": 1, \"failed\": 1, \"notes\": 0, \"known\": 0, \"unexpected_passes\": 0}"), std::string::npos)
        << "the usage case answered the same every round:\n" << o.out;
}

// A run its deadline stopped counts the rounds that ran, not those it was asked for.
TEST(KestRounds, StoppedAtTheDeadlineCountOnlyTheRoundsThatRan)
{
    Outcome o = runKest({"--repeat", "10000", "--deadline", roomySeconds(4), "--only", "kesthead-0-bytes"});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("the deadline of " + roomySeconds(4) + " s was reached"), std::string::npos) << o.err;
    int started = 0;
    const std::regex round("round ([0-9]+) of 10000\n");
    for (auto it = std::sregex_iterator(o.out.begin(), o.out.end(), round); it != std::sregex_iterator(); ++it)
        started = std::max(started, std::stoi((*it)[1]));
    ASSERT_GT(started, 0) << "the rounds were shown as they began";
    // The summary line: ", N rounds (" when more than one ran.
    std::smatch total;
    const int counted = std::regex_search(o.out, total, std::regex(", ([0-9]+) rounds \\(")) ? std::stoi(total[1]) : 1;
    EXPECT_LT(counted, 10000) << o.out;
    EXPECT_TRUE(counted == started || counted + 1 == started)
        << "the round cut short by the deadline is not counted: " << started << " began, " << counted << " counted";
}

TEST(Kest, UnreachableServiceEndsWithStatus2Quickly)
{
    auto start = std::chrono::steady_clock::now();
    Outcome o = runKest({"root://127.0.0.1:1//tmp/"}, {}, std::chrono::seconds(30));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2);
    EXPECT_LT(took, 10.0 * slowness);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.err.rfind("kest: ", 0), 0u) << o.err;
}

// What a usage or environment error looks like: status 2, one line on standard error
// that says what, no secret, and no case run (nothing on standard output). "{server}"
// stands for the test server's URL, "{port}" for its port.
struct BadUse {
    const char *name;
    std::vector<std::string> args;
    const char *says;
};


class KestUsage : public ::testing::TestWithParam<BadUse> {};

TEST_P(KestUsage, EndsWithStatus2AndOneLine)
{
    // "{file}": a file where a directory is expected, this test's own (tests run side by
    // side, and a second writer of one file is refused while the first has it open).
    const std::string file = testServer().url + "/kest-usage-a-file-" + std::to_string(getpid());
    std::vector<std::string> args;
    for (const std::string &a : GetParam().args) {
        args.push_back(replaceAll(expandServer(a), "{file}", file));
        if (a.find("{file}") != std::string::npos) writeRemote(file, "not a directory");
    }
    Outcome o = runKest(args, {}, std::chrono::seconds(30));
    if (std::find(args.begin(), args.end(), file) != args.end()) removeRemote(file);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find(GetParam().says), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("s3cr3t"), std::string::npos) << "secrets never shown: " << o.err;
    EXPECT_EQ(o.out, "") << "no case runs";
}

const std::string tooLongName(300, 'n');

INSTANTIATE_TEST_SUITE_P(
    Bad, KestUsage,
    ::testing::Values(BadUse{"UnknownOption", {"--frobnicate"}, "unknown option --frobnicate"},
                      BadUse{"OptionWithoutValue", {"--timeout"}, "--timeout needs a value"},
                      BadUse{"WrongScheme", {"http://user:s3cr3t@host/dir/"}, "cannot use http://user:REDACTED@host/dir/"},
                      BadUse{"NoHost", {"root:///dir/?authz=s3cr3t"}, "authz=REDACTED"},
                      BadUse{"EmptyUrl", {""}, "the URL is empty"},
                      BadUse{"ConfigurationTwice", {"--config", "plain,tls,plain"}, "the configuration plain is named twice"},
                      BadUse{"UnknownConfiguration", {"--config", "plain,nosuch"}, "no configuration named 'nosuch' (known: plain,"},
                      BadUse{"WarnNotesWithoutCheck", {"--warn-notes"}, "--warn-notes goes with --nagios"},
                      BadUse{"BadDeadline", {"--deadline", "0"}, "--deadline takes a number of seconds"},
                      BadUse{"KeepOnAConfiguration", {"--keep", "--config", "tls", "{server}/"}, "--keep keeps the files"},
                      BadUse{"UnknownCase", {"--only", "kestnothing"}, "no case or probe named 'kestnothing'"},
                      BadUse{"NoCaseChosen", {"--only", ","}, "--only names no case"},
                      BadUse{"OnlyEmpty", {"--only", ""}, "--only names no case"},
                      BadUse{"OnlyEmptyName", {"--only", "kesthead,,kestcut"},
                             "--only kesthead,,kestcut: an empty name (separate the names with single commas)"},
                      BadUse{"OnlyEndsWithComma", {"--only", "kesthead,"}, "--only kesthead,: an empty name"},
                      BadUse{"ListUnknownCase", {"--list", "--only", "kestnothing"}, "no case or probe named 'kestnothing'"},
                      BadUse{"ConfigEndsWithComma", {"--config", "plain,"}, "--config plain,: an empty name"},
                      BadUse{"ConfigStartsWithComma", {"--config", ",plain"}, "--config ,plain: an empty name"},
                      BadUse{"ConfigEmpty", {"--config", ""}, "--config takes configuration names (known: plain,"},
                      BadUse{"BadTimeout", {"--timeout", "0"}, "--timeout"},
                      BadUse{"NoRounds", {"--repeat", "0"}, "--repeat takes a number of rounds"},
                      BadUse{"RoundsNotANumber", {"--repeat", "3x"}, "--repeat takes a number of rounds"},
                      BadUse{"NoProbes", {"--probes", "/nonexistent/kest"}, "cannot find the probe programs"},
                      BadUse{"KeepWithoutUrl", {"--keep"}, "--keep keeps the files on a service you name by URL"},
                      BadUse{"ReportNowhere", {"--junit", "/nonexistent/kest/x.xml"},
                             "cannot write the report to /nonexistent/kest/x.xml: No such file or directory"},
                      BadUse{"TwoFormatsOnStandardOutput", {"--junit", "-", "--tap"}, "exclude each other"},
                      BadUse{"Unreachable", {"root://127.0.0.1:1//x/?access_token=s3cr3t"}, "access_token=REDACTED"},
                      BadUse{"MissingDirectory", {"{server}/kest-no-such-dir/deeper/"}, "no such directory"},
                      BadUse{"FileNotDirectory", {"{file}"}, "not a directory"},
                      BadUse{"NameTooLong", {"{server}/" + tooLongName + "/"}, "file name too long"},
                      BadUse{"TlsNotOffered", {"roots://127.0.0.1:{port}//?authz=s3cr3t"}, "does not offer TLS"}),
    [](const auto &info) { return std::string(info.param.name); });

// A directory that is not there is not made: kest stops before anything is created.
TEST(KestMissingDirectory, IsNotCreated)
{
    const TestServer &server = testServer();
    ASSERT_FALSE(server.data.empty());
    const std::string top = "kest-never-made-" + std::to_string(getpid());
    Outcome o = runKest({server.url + "/" + top + "/deeper/"});
    EXPECT_EQ(o.status, 2) << describe(o);
    EXPECT_FALSE(fs::exists(server.data + "/" + top)) << "kest created the missing directory";
}


// The client library in each probe gives up on a request, and on a silent stream, within
// the bound kest holds the probe run to (--timeout): after half of it, so that the probe
// can still say so before it is killed, but not before 5 s, which a healthy request on a
// busy host may take; an operator's own setting stays as it is.
struct ProbeBound {
    int timeout;
    const char *request, *window; // XRD_REQUESTTIMEOUT and XRD_STREAMTIMEOUT; XRD_CONNECTIONWINDOW
};

// The probes' environment for this --timeout, with the operator's XRD_* as the test set them.
std::vector<std::string> probeEnvironment(int timeoutSeconds)
{
    return findProbeSetup(KEST_BIN_DIR, {suiteCases().front()}, std::chrono::seconds(timeoutSeconds)).env;
}

std::vector<std::string> entriesOf(const std::vector<std::string> &env, const std::string &variable)
{
    std::vector<std::string> found;
    for (const std::string &e : env)
        if (e.rfind(variable + "=", 0) == 0) found.push_back(e);
    return found;
}

class ProbeClientBounds : public ::testing::TestWithParam<ProbeBound> {};

TEST_P(ProbeClientBounds, FollowTheTimeout)
{
    for (const char *v : {"XRD_REQUESTTIMEOUT", "XRD_STREAMTIMEOUT", "XRD_CONNECTIONWINDOW"}) unsetenv(v);
    const std::vector<std::string> env = probeEnvironment(GetParam().timeout);
    const std::string request = GetParam().request;
    EXPECT_EQ(entriesOf(env, "XRD_REQUESTTIMEOUT"), std::vector<std::string>{"XRD_REQUESTTIMEOUT=" + request});
    EXPECT_EQ(entriesOf(env, "XRD_STREAMTIMEOUT"), std::vector<std::string>{"XRD_STREAMTIMEOUT=" + request});
    EXPECT_EQ(entriesOf(env, "XRD_CONNECTIONWINDOW"),
              std::vector<std::string>{std::string("XRD_CONNECTIONWINDOW=") + GetParam().window});
    EXPECT_EQ(entriesOf(env, "XRD_TIMEOUTRESOLUTION"), std::vector<std::string>{"XRD_TIMEOUTRESOLUTION=1"});
}

INSTANTIATE_TEST_SUITE_P(Timeouts, ProbeClientBounds,
                         ::testing::Values(ProbeBound{1, "1", "1"}, ProbeBound{3, "3", "3"}, ProbeBound{8, "5", "5"},
                                           ProbeBound{20, "10", "5"}, ProbeBound{Options{}.timeoutSeconds, "30", "5"},
                                           ProbeBound{600, "300", "5"}),
                         [](const auto &info) { return "Timeout" + std::to_string(info.param.timeout); });

TEST(ProbeClientBounds, KeepTheOperatorsOwn)
{
    unsetenv("XRD_STREAMTIMEOUT");
    setenv("XRD_REQUESTTIMEOUT", "7", 1);
    const std::vector<std::string> env = probeEnvironment(20);
    unsetenv("XRD_REQUESTTIMEOUT");
    EXPECT_EQ(entriesOf(env, "XRD_REQUESTTIMEOUT"), std::vector<std::string>{"XRD_REQUESTTIMEOUT=7"});
    EXPECT_EQ(entriesOf(env, "XRD_STREAMTIMEOUT"), std::vector<std::string>{"XRD_STREAMTIMEOUT=10"});
}


// A TMPDIR that an xrootd configuration cannot name is refused in one clean line.
TEST(KestTmpdir, WithABlankIsRefusedCleanly)
{
    TempDir blank("kest with blank");
    Outcome o = runKest({"--only", "kesthead-0-bytes"}, {"TMPDIR=" + blank.path()}, std::chrono::seconds(30));
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find("TMPDIR (" + blank.path() + ") holds a blank"), std::string::npos) << o.err;
    EXPECT_TRUE(validUtf8(o.err)) << o.err;
    EXPECT_TRUE(fs::is_empty(blank.path())) << "no folder is left in it";
}


// How many threads the process has now (0 once it is gone).
int threadsOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return 0;
}

// Hundreds of targets take a bounded number of threads: a few run at once, the others
// wait their turn. Each target is a port that takes connections and never answers, so
// that every target that has begun is still waiting while the threads are counted.
TEST(KestThreads, ManyTargetsTakeABoundedNumber)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4096), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    const std::string url = "root://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "//kest-silent/";

    TempDir tmp("kest-threads");
    const std::string targets = tmp.path() + "/targets";
    {
        std::ofstream file(targets);
        for (int i = 0; i < 300; ++i) file << "t" << i << " " << url << "\n";
    }
    const std::string runTmp = tmp.path() + "/tmp";
    fs::create_directory(runTmp);
    Command cmd;
    cmd.program = kestProgram();
    cmd.args = {"kest", "--targets", targets, "--only", "kesthead-0-bytes"};
    cmd.env = environmentWith({"TMPDIR=" + runTmp});
    Process kest(cmd);
    // Counted for 2 s once kest takes its signals (its first thread), then stopped.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         threadsOf(kest.pid()) < 2 && std::chrono::steady_clock::now() < until && !kest.ended();)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int most = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
         std::chrono::steady_clock::now() < until && !kest.ended();
         std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        most = std::max(most, threadsOf(kest.pid()));
    kill(kest.pid(), SIGTERM);
    Outcome o = kestOutcome(kest.wait(std::chrono::seconds(60)));
    close(listener);
    // The targets at once, and room for the signal thread and the client library's own.
    const int bound = static_cast<int>(std::max(16u, 4 * std::max(1u, std::thread::hardware_concurrency()))) + 32;
    EXPECT_GT(most, 0);
    EXPECT_LE(most, bound) << "threads at most";
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 128 + SIGTERM) << o.err;
    EXPECT_TRUE(fs::is_empty(runTmp)) << "no temporary folder is left";
}

// A system that refuses kest a thread: one line, status 2, nothing left. Each thread's
// stack is as big as the stack limit says, here more than the address space allows.
TEST(KestThreads, RefusedIsOneLineAndStatus2)
{
#if KEST_SANITIZER_BUILD
    GTEST_SKIP() << "a sanitizer build reserves more address space than the limit here allows";
#endif
    const std::string prlimit = findInPath("prlimit");
    ASSERT_FALSE(prlimit.empty()) << "prlimit (util-linux) is not installed";
    TempDir tmp("kest-no-thread");
    Command cmd;
    cmd.program = prlimit;
    cmd.args = {"prlimit", "--stack=" + std::to_string(128ULL << 30), "--as=" + std::to_string(64ULL << 30),
                kestProgram(), "--config", "plain,tls,sss", "--only", "kesthead-0-bytes"};
    cmd.env = environmentWith({"TMPDIR=" + tmp.path()});
    Outcome o = kestOutcome(kest::run(cmd, std::chrono::seconds(60)));
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.err.rfind("kest: cannot start a thread: ", 0), 0u) << o.err;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "no temporary folder is left";
    EXPECT_FALSE(anyProcessMentions(tmp.path())) << "no server process is left";
}

} // namespace
} // namespace kest::test
