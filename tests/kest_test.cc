// The suite runner end to end: on its own embedded server, on the URL of a separately
// started one, with wrong probes, in every output mode, unreachable and interrupted.
#include "harness.hh"
#include "cases.hh"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace kest::test {
namespace {

namespace fs = std::filesystem;

int countMatches(const std::string &text, const std::string &pattern)
{
    std::regex re(pattern);
    return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

std::size_t caseCount() { return suiteCases().size(); }

// The total line: "kest: N cases: P passed, F failed, K notes in ..."
void expectTotals(const std::string &out, std::size_t cases, int failed)
{
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(kest: (\d+) cases?: (\d+) passed, (\d+) failed, (\d+) notes? in )")))
        << out;
    EXPECT_EQ(std::stoul(m[1]), cases);
    EXPECT_EQ(std::stoi(m[3]), failed);
    EXPECT_EQ(std::stoul(m[2]) + std::stoul(m[3]) + std::stoul(m[4]), cases);
}

// The cases of the table whose probe is one of `probes`.
std::size_t casesOf(const std::set<std::string> &probes)
{
    return static_cast<std::size_t>(std::count_if(suiteCases().begin(), suiteCases().end(),
                                                  [&](const Case &c) { return probes.count(c.probe) != 0; }));
}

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
    EXPECT_TRUE(std::regex_search(o.out, std::regex("abandoned file: 1024 bytes, as written(, readable after [0-9.]+ s)?; "
                                                    "(reopened for writing at once|not reopened for writing at once: )")))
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

TEST(Kest, KeepsAndListsTheFilesWhenAsked)
{
    std::string dir = testServer().url + "/kest-keep-" + std::to_string(getpid()) + "/";
    makeRemoteDirectory(dir);
    Outcome o = runKest({"--keep", "--only", "kesttail,kestpatch-missing", dir});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out;
    auto left = listRemoteDirectory(dir);
    EXPECT_EQ(left.size(), 2u) << "the two kesttail files; the missing-file case leaves none";
    for (const auto &name : left) {
        EXPECT_NE(o.out.find(name), std::string::npos) << name << " is listed";
        removeRemote(dir + name);
    }
}

// A folder of probes where kesthead ends wrong, kestpatch writes wrong bytes and
// kestreverse hangs; the others are the real ones.
class WrongProbes : public ::testing::Test {
protected:
    void SetUp() override
    {
        linkWrongProbes(dir.path());
    }
    TempDir dir{"kest-wrong-probes"};
};

TEST_F(WrongProbes, AreReportedAsFailuresWithTheirDetail)
{
    Outcome o = runKest({"--probes", dir.path(), "--timeout", "2", "--only", "kesthead-5000-bytes,kestpatch-10000-bytes,kestreverse-20000-bytes,kesttail"});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 1) << o.out;
    expectTotals(o.out, 3 + casesOf({"kesttail"}), 3); // kesttail names all of its cases
    EXPECT_NE(o.out.find("FAIL  kesthead-5000-bytes"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("ended with status 3, expected status 0"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("file: first difference at byte 2049: expected 1, seen 0"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("hung: still running after 2 s, killed"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("PASS  kesttail-10000-bytes"), std::string::npos) << o.out;
}

TEST(KestRepeat, RunsEveryRoundAndPassesWhenNothingChanges)
{
    Outcome o = runKest({"--repeat", "3", "--only", "kesthead,kestkill", testServer().url + "/"});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    for (const char *round : {"round 1 of 3\n", "\nround 2 of 3\n", "\nround 3 of 3\n"})
        EXPECT_NE(o.out.find(round), std::string::npos) << round << " missing:\n" << o.out;
    EXPECT_EQ(countMatches(o.out, "PASS  kesthead-5000-bytes "), 3) << "a live line each round:\n" << o.out;
    EXPECT_NE(o.out.find(", 3 rounds ("), std::string::npos) << o.out;
    expectTotals(o.out, casesOf({"kesthead", "kestkill"}), 0);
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
    EXPECT_NE(o.out.find("\"summary\": {\"cases\": 2, \"passed\": 1, \"failed\": 1, \"notes\": 0}"), std::string::npos)
        << "the usage case answered the same every round:\n" << o.out;
}

TEST(Kest, TapOutputPassesProve)
{
    TempDir dir("kest-tap");
    Outcome o = runKest({"--tap", "--only", "kesthead,kestkill"});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0);
    std::string tap = dir.path() + "/kest.tap";
    std::ofstream(tap) << o.out;
    Command prove;
    prove.program = findInPath("prove");
    ASSERT_FALSE(prove.program.empty()) << "prove is not installed (Debian package perl)";
    prove.args = {"prove", "--exec", "cat", tap};
    prove.env = environmentWith({});
    Outcome p = kest::run(prove, std::chrono::seconds(30));
    EXPECT_EQ(p.status, 0) << p.out << p.err;
    EXPECT_NE(p.out.find("Result: PASS"), std::string::npos) << p.out;
}

TEST_F(WrongProbes, JunitFileIsWellFormedWithTheRightCounts)
{
    std::string xml = dir.path() + "/kest.xml";
    Outcome o = runKest({"--probes", dir.path(), "--junit", xml, "--only", "kesthead,kesttail"});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 1);
    Command lint;
    lint.program = findInPath("xmllint");
    ASSERT_FALSE(lint.program.empty()) << "xmllint is not installed (Debian package libxml2-utils)";
    lint.args = {"xmllint", "--noout", xml};
    lint.env = environmentWith({});
    Outcome l = kest::run(lint, std::chrono::seconds(30));
    EXPECT_EQ(l.status, 0) << l.err;
    std::ifstream in(xml);
    std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Every case of the wrong kesthead fails; the real kesttail's pass.
    const std::size_t tests = casesOf({"kesthead", "kesttail"}), failures = casesOf({"kesthead"});
    EXPECT_NE(doc.find("tests=\"" + std::to_string(tests) + "\""), std::string::npos) << doc.substr(0, 400);
    EXPECT_NE(doc.find("failures=\"" + std::to_string(failures) + "\""), std::string::npos) << doc.substr(0, 400);
}

TEST(Kest, UnreachableServiceEndsWithStatus2Quickly)
{
    auto start = std::chrono::steady_clock::now();
    Outcome o = runKest({"root://127.0.0.1:1//tmp/"}, {}, std::chrono::seconds(30));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2);
    EXPECT_LT(took, 10.0);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.err.rfind("kest: ", 0), 0u) << o.err;
}

struct BadUse {
    const char *name;
    std::vector<std::string> args;
    const char *says;
};

class KestUsage : public ::testing::TestWithParam<BadUse> {};

TEST_P(KestUsage, EndsWithStatus2AndOneLine)
{
    Outcome o = runKest(GetParam().args);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find(GetParam().says), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("s3cr3t"), std::string::npos) << "secrets never shown: " << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Bad, KestUsage,
    ::testing::Values(BadUse{"UnknownOption", {"--frobnicate"}, "unknown option --frobnicate"},
                      BadUse{"WrongScheme", {"http://user:s3cr3t@host/dir/"}, "cannot use http://user:REDACTED@host/dir/"},
                      BadUse{"NoHost", {"root:///dir/?authz=s3cr3t"}, "authz=REDACTED"},
                      BadUse{"TwoUrls", {"root://a//x/", "root://b//y/"}, "one URL at most"},
                      BadUse{"UnknownCase", {"--only", "kestnothing"}, "no case or probe named 'kestnothing'"},
                      BadUse{"BadTimeout", {"--timeout", "0"}, "--timeout"},
                      BadUse{"NoRounds", {"--repeat", "0"}, "--repeat takes a number of rounds"},
                      BadUse{"RoundsNotANumber", {"--repeat", "3x"}, "--repeat takes a number of rounds"},
                      BadUse{"NoProbes", {"--probes", "/nonexistent/kest"}, "cannot find the probe programs"},
                      BadUse{"MissingDirectory", {"root://127.0.0.1:1//x/?access_token=s3cr3t"}, "access_token=REDACTED"}),
    [](const auto &info) { return std::string(info.param.name); });

// A run stopped by a signal while a probe hangs: on the embedded server and on the
// embedded cluster, each signal kest takes.
struct Interruption {
    const char *name;
    std::vector<std::string> service; // arguments that choose it
    int signal;
    std::chrono::seconds reachLimit;  // for the run to reach its probe (bring-up included)
};

class InterruptedRun : public ::testing::TestWithParam<Interruption> {};

TEST_P(InterruptedRun, LeavesNoServerAndNoFolder)
{
    const Interruption &c = GetParam();
    TempDir probes("kest-hanging-probes");
    linkProbes(probes.path(), {"kestreverse"}); // kestreverse hangs: the run is surely in progress
    TempDir tmp("kest-interrupt");
    fs::permissions(tmp.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    Command cmd;
    cmd.program = kestProgram();
    cmd.args = {"kest", "--probes", probes.path(), "--only", "kestreverse-20000-bytes"};
    cmd.args.insert(cmd.args.end(), c.service.begin(), c.service.end());
    cmd.env = environmentWith({"TMPDIR=" + tmp.path()});
    Process kest(cmd);
    auto deadline = std::chrono::steady_clock::now() + c.reachLimit;
    while (!hasChild(kest.pid(), "kestreverse") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(hasChild(kest.pid(), "kestreverse")) << "the run reached its probe";
    EXPECT_TRUE(anyProcessMentions(tmp.path())) << "the embedded servers run";

    kill(kest.pid(), c.signal);
    Outcome o = kest.wait(std::chrono::seconds(30));
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 128 + c.signal);
    EXPECT_NE(o.err.find("interrupted"), std::string::npos) << o.err;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "no temporary folder is left";
    EXPECT_FALSE(anyProcessMentions(tmp.path())) << "no server process is left";
}

INSTANTIATE_TEST_SUITE_P(
    Services, InterruptedRun,
    ::testing::Values(Interruption{"EmbeddedServerBySigint", {}, SIGINT, std::chrono::seconds(20)},
                      Interruption{"EmbeddedClusterBySigterm", {"--cluster"}, SIGTERM, std::chrono::seconds(60)}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kest::test

namespace kest::test {
namespace {

TEST(KestInstall, InstalledKestFindsItsProbesAndTracer)
{
    TempDir prefix("kest-install");
    Command install;
    install.program = KEST_CMAKE_COMMAND;
    install.args = {"cmake", "--install", KEST_BUILD_DIR, "--prefix", prefix.path()};
    install.env = environmentWith({});
    Outcome i = kest::run(install, std::chrono::seconds(60));
    ASSERT_EQ(i.status, 0) << i.out << i.err;
    for (const char *file : {"bin/kest", "libexec/kest/kesthead", "libexec/kest/kestkill",
                             "libexec/kest/libkesttrace.so", "share/man/man1/kest.1"})
        EXPECT_TRUE(fs::exists(prefix.path() + "/" + file)) << file;

    Command kest;
    kest.program = prefix.path() + "/bin/kest";
    kest.args = {"kest", "--trace", "--only", "kesthead-5000-bytes"};
    kest.env = environmentWith({});
    Outcome o = kest::run(kest, std::chrono::seconds(60));
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("Pread(fd="), std::string::npos) << "the installed tracer was preloaded: " << o.out;
}

} // namespace
} // namespace kest::test
