// kest --faults end to end: the fault cases on configurations kest starts, each verdict as
// the profiles say, with the faults each case made in its report; a reproducer with faults
// replayed; a service kest did not start is not broken, and says so.
#include "harness.hh"

#include <filesystem>
#include <fstream>
#include <regex>

namespace kest::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The verdict line of `name` on `target` in a text report ("" when it has none).
std::string verdictOf(const std::string &out, const std::string &target, const std::string &name)
{
    std::smatch m;
    const std::regex line("(?:^|\\n)(PASS|FAIL|XFAIL|XPASS|NOTE) +" + target + "/" + name + "[ :]");
    return std::regex_search(out, m, line) ? m[1].str() : "";
}

TEST(KestFaults, EachConfigurationLosesWhatItsProfileSaysAndKeepsTheRest)
{
    const Outcome o = runKest({"--faults", "--config", "plain,posc", "--only", "kestexplore"}, {}, 280s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    struct Row {
        const char *target, *name, *verdict;
    };
    const std::vector<Row> rows = {
        {"plain", "fault-kill-before-close", "PASS"},   {"plain", "fault-write-after-restart", "PASS"},
        {"plain", "fault-kill-after-close", "PASS"},    {"plain", "fault-full-disk", "XFAIL"},
        {"plain", "fault-rollback-while-open", "XFAIL"}, {"posc", "fault-kill-before-close", "XFAIL"},
        {"posc", "fault-write-after-restart", "XFAIL"}, {"posc", "fault-kill-after-close", "PASS"},
        {"posc", "fault-full-disk", "XFAIL"},
    };
    for (const Row &r : rows) EXPECT_EQ(verdictOf(o.out, r.target, r.name), r.verdict) << r.target << "/" << r.name << "\n" << o.out;
    // The pause lands a failed write on some runs and not on others of a busy machine:
    // either way it is known or passes.
    for (const char *target : {"plain", "posc"}) {
        const std::string pause = verdictOf(o.out, target, "fault-pause-during-write");
        EXPECT_TRUE(pause == "PASS" || pause == "XFAIL") << target << ": " << pause << "\n" << o.out;
    }
    EXPECT_NE(o.err.find("plain: fault-origin-restart is not run: origin kill: it has no origin behind it"),
              std::string::npos) << o.err;
    // Strict, every known loss is a failure, with the fault that made it among its calls.
    const Outcome strict = runKest({"--faults", "--strict", "--config", "posc", "--only", "fault-kill-before-close"});
    EXPECT_EQ(strict.status, 1) << strict.out;
    EXPECT_NE(strict.out.find("FAIL fault-kill-before-close"), std::string::npos) << strict.out;
    EXPECT_NE(strict.out.find("found read-back"), std::string::npos) << strict.out;
    EXPECT_NE(strict.out.find("3. server kill"), std::string::npos) << strict.out;
    EXPECT_NE(strict.out.find("4. server restart"), std::string::npos) << strict.out;
}

TEST(KestFaults, AReproducerWithFaultsReplaysOnTheConfigurationThatLosesIt)
{
    TempDir dir("kest-faults-test");
    const std::string saved = dir.path() + "/lost.kest";
    std::ofstream(saved) << "open create\npwrite 65536 @ 0\nserver kill\nserver restart\nclose\n";
    const Outcome posc = runKest({"explore", "--strict", "--config", "posc", "--replay", saved});
    EXPECT_EQ(posc.status, 1) << posc.out << posc.err;
    EXPECT_NE(posc.out.find("with-server-kill"), std::string::npos) << posc.out;
    EXPECT_NE(posc.out.find("the file is gone"), std::string::npos) << posc.out;
    const Outcome plain = runKest({"explore", "--strict", "--config", "plain", "--replay", saved});
    EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
    // A service kest did not start is not broken: the reproducer is refused, in one line.
    const Outcome url = runKest({"explore", "--replay", saved, testServer().url + "/"});
    EXPECT_NE(url.status, 0) << url.out;
    EXPECT_NE((url.out + url.err).find("kest makes faults only to a service it started"), std::string::npos)
        << url.out << url.err;
}

} // namespace
} // namespace kest::test
