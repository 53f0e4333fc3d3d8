// kest --faults end to end: the fault cases on configurations kest starts, each verdict as
// the profiles say, with the faults each case made in its report; a reproducer with faults
// replayed; a service kest did not start is not broken, and says so.
#include "harness.hh"

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <regex>
#include <sstream>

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
        // Through kest's relay: a lost answer is sent again, exactly; a close's lost answer
        // returns a negative errno; persist-on-close loses the file with the session.
        {"plain", "fault-cut-write-answer", "PASS"},    {"plain", "fault-cut-mid-write", "PASS"},
        {"plain", "fault-cut-close", "XFAIL"},          {"plain", "fault-cut-truncate-answer", "XFAIL"},
        {"plain", "fault-rewrite-while-open", "XFAIL"}, {"posc", "fault-rewrite-while-open", "XFAIL"},
        {"posc", "fault-cut-write-answer", "XFAIL"},    {"posc", "fault-cut-close", "XFAIL"},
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
    const Outcome close = runKest({"--faults", "--strict", "--config", "plain", "--only", "fault-cut-close"});
    EXPECT_EQ(close.status, 1) << close.out;
    EXPECT_NE(close.out.find("found odd-return-close-with-cut-at-close"), std::string::npos) << close.out;
    EXPECT_NE(close.out.find("Close returned -104 where POSIX has -1 and errno: Connection reset by peer"), std::string::npos) << close.out;
    EXPECT_NE(close.out.find("3. cut at close"), std::string::npos) << close.out;
    // A fault case that could not run (no driver beside the probes) is a failure, never a
    // known deviation.
    TempDir probes("kest-no-driver");
    linkProbes(probes.path(), {});
    const Outcome alone = runKest({"--faults", "--probes", probes.path(), "--config", "plain", "--only", "fault-cut-close"});
    EXPECT_EQ(alone.status, 1) << alone.out << alone.err;
    EXPECT_NE(alone.out.find("FAIL  fault-cut-close"), std::string::npos) << alone.out;
    EXPECT_NE(alone.out.find("the case could not run: the driver could not start"), std::string::npos) << alone.out;
    EXPECT_EQ(alone.out.find("XFAIL"), std::string::npos) << alone.out;
    // --list names the fault cases a run with --faults makes.
    const Outcome list = runKest({"--faults", "--list", "--only", "fault-cut-close"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.rfind("fault-cut-close ", 0), 0u) << list.out;
    EXPECT_NE(list.out.find("kestexplore  64 KiB written, the answer to the close lost"), std::string::npos) << list.out;
    // A service whose clients the relay cannot read is not cut, and says why.
    const Outcome tls = runKest({"--faults", "--config", "tls", "--only", "fault-cut-close"});
    EXPECT_EQ(tls.status, 0) << tls.out << tls.err;
    EXPECT_NE(tls.err.find("fault-cut-close is not run: cut at close: its clients speak XRootD over TLS"),
              std::string::npos) << tls.err;
}

// A data server of the cluster killed while the file is made again elsewhere comes back
// with its old copy, which the manager answers with; the case is known to the cluster's
// profile, and --strict shows it.
TEST(KestFaults, AClusterTakesBackAStaleCopy)
{
    const Outcome o = runKest({"--faults", "--strict", "--config", "cluster", "--only", "fault-stale-copy"}, {}, 280s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.out.find("FAIL fault-stale-copy"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("gave size 1048576; POSIX requires 3145728"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("(cluster.profile:"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("4. server kill"), std::string::npos) << o.out;
    // A fault of a connection cannot reach a cluster's clients, who are redirected past the relay.
    const Outcome cut = runKest({"--faults", "--config", "cluster", "--only", "fault-cut-close"});
    EXPECT_EQ(cut.status, 0) << cut.out << cut.err;
    EXPECT_NE(cut.err.find("fault-cut-close is not run: cut at close: its clients are redirected"), std::string::npos)
        << cut.err;
}

// The origin's file rewritten while the origin is down: a fresh reader through the cache
// gets what the cache kept of the old version; the integrity layer refuses to read a file
// changed behind its back; a plain server serves the new bytes.
TEST(KestFaults, ARewriteInTheExportReachesAFreshReaderOrIsRefused)
{
    const Outcome o = runKest({"--faults", "--strict", "--config", "xcache,csi,plain", "--only",
                               "fault-fresh-read-after-rewrite"}, {}, 280s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_EQ(verdictOf(o.out, "xcache", "fault-fresh-read-after-rewrite"), "FAIL") << o.out;
    EXPECT_EQ(verdictOf(o.out, "csi", "fault-fresh-read-after-rewrite"), "FAIL") << o.out;
    EXPECT_EQ(verdictOf(o.out, "plain", "fault-fresh-read-after-rewrite"), "PASS") << o.out;
    EXPECT_NE(o.out.find("7. rewrite 8388608 @ 0"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("(xcache.profile:"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("found refused-pread-with-rewrite"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("failed: Numerical argument out of domain"), std::string::npos) << o.out;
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
    // A rollback of the file the restart already removed cuts nothing: the loss is the
    // kill's, not a fault kest could not make.
    const std::string cut = dir.path() + "/cut.kest";
    std::ofstream(cut) << "open create\npwrite 65536 @ 0\nserver kill\nserver restart\nrollback 0\nclose\n";
    const Outcome gone = runKest({"explore", "--strict", "--config", "posc", "--replay", cut});
    EXPECT_EQ(gone.status, 1) << gone.out << gone.err;
    EXPECT_NE(gone.out.find("with-server-kill"), std::string::npos) << gone.out;
    EXPECT_EQ((gone.out + gone.err).find("could not be made"), std::string::npos) << gone.out << gone.err;
    // A service kest did not start is not broken: the reproducer is refused, in one line.
    const Outcome url = runKest({"explore", "--replay", saved, testServer().url + "/"});
    EXPECT_NE(url.status, 0) << url.out;
    EXPECT_NE((url.out + url.err).find("kest makes faults only to a service it started"), std::string::npos)
        << url.out << url.err;
}

// A finding of a text report: its reproducer's operations and where it was saved.
struct TextFinding {
    bool found = false;
    std::string saved;
    std::vector<std::string> ops;
};

TextFinding textFinding(const std::string &out, const std::string &kind)
{
    TextFinding f;
    const std::size_t at = out.find("\nFAIL " + kind + "\n");
    if (at == std::string::npos) return f;
    f.found = true;
    const std::size_t end = out.find("\n\n", at + 1);
    std::istringstream block(out.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
    const std::regex saved(R"(saved as (.*):$)"), op(R"(^  reason: +\d+\. (.*)$)");
    std::smatch m;
    for (std::string line; std::getline(block, line);) {
        if (std::regex_search(line, m, saved)) f.saved = m[1];
        else if (std::regex_match(line, m, op)) f.ops.push_back(m[1]);
    }
    return f;
}

// What exploring with faults must find by itself on a configuration and seed: kinds, each
// with a fault that must be among its reproducer's operations.
struct Expected {
    const char *config, *seed, *ops;
    std::vector<std::pair<const char *, const char *>> kinds; // kind, fault
};

// Exploring with faults finds by itself what each configuration loses, in a reproducer of
// a few operations with its fault among them, which a replay reproduces; what the profile
// knows of it lets the same run pass without --strict.
void expectFound(const std::vector<Expected> &runs)
{
    for (const Expected &r : runs) {
        TempDir dir("kest-faults-test");
        const Outcome run = runKest({"explore", "--faults", "--strict", "--config", r.config, "--seed", r.seed, "--ops",
                                     r.ops, "--reproducers", dir.path()},
                                    {}, 280s);
        ASSERT_EQ(run.end, Outcome::End::Exited) << describe(run);
        for (const auto &[kind, fault] : r.kinds) {
            const TextFinding f = textFinding(run.out, kind);
            ASSERT_TRUE(f.found) << r.config << " seed " << r.seed << ": no " << kind << "\n" << run.out;
            EXPECT_LE(f.ops.size(), 8u) << kind << "\n" << run.out;
            EXPECT_TRUE(std::any_of(f.ops.begin(), f.ops.end(),
                                    [&, fault = std::string(fault)](const std::string &op) { return op.rfind(fault, 0) == 0; }))
                << kind << ": no " << fault << " among its operations\n" << run.out;
            ASSERT_TRUE(fs::exists(f.saved)) << f.saved;
            const Outcome replay = runKest({"explore", "--strict", "--config", r.config, "--replay", f.saved});
            EXPECT_EQ(replay.status, 1) << replay.out << replay.err;
            EXPECT_NE(replay.out.find("\nFAIL " + std::string(kind) + "\n"), std::string::npos) << replay.out;
            // Known to the configuration's profile: without --strict, a known deviation.
            const Outcome known = runKest({"explore", "--config", r.config, "--replay", f.saved});
            EXPECT_EQ(known.status, 0) << known.out << known.err;
            EXPECT_NE(known.out.find("XFAIL " + std::string(kind)), std::string::npos) << known.out;
        }
    }
}

// A restart before the close loses persist-on-close's file. (After a kill without a
// restart, whether the close fails, with a negative errno, or returns 0 and the file is gone
// depends on when the client notices: a replay may meet the other.)
TEST(KestFaults, ExploringFindsWhatARestartedServerLosesAndReplaysIt)
{
    expectFound({{"posc", "8", "300", {{"read-back-door-after-pwrite-door-with-server-restart", "server restart"}}}});
}

// A full disk, and a file changed in the export under an open descriptor.
TEST(KestFaults, ExploringFindsWhatAFullDiskAndAChangedExportDoAndReplaysThem)
{
    expectFound({
        {"plain", "4", "300",
         {{"read-back-after-pwrite-with-disk-full", "disk free"}, {"pwrite-after-rewrite", "rewrite"}}},
        {"plain", "3", "300", {{"pread-after-rollback", "rollback"}}},
    });
}

// Through kest's relay: one reset, at a read or at a truncation, loses persist-on-close's
// file while its close returns 0; a write whose answer is held past the client's bound
// fails and lands all the same.
TEST(KestFaults, ExploringThroughTheRelayFindsWhatALostOrLateAnswerDoes)
{
    expectFound({
        {"posc", "1", "300", {{"read-back-door-after-ftruncate-door-with-cut-at-read", "cut at read"}}},
        {"posc", "2", "300", {{"read-back-door-after-create-door-with-cut-at-truncate", "cut at truncate"}}},
    });
}

// The origin's copy rewritten while the origin is down: the cache goes on serving its own.
TEST(KestFaults, ExploringFindsACacheServingTheVersionItKept)
{
    expectFound({{"xcache", "4", "200", {{"read-back-after-rewrite-with-rewrite", "rewrite"}}}});
}

// What exploring found with seed 15 (its draws, after the first sequences, follow what
// the timing of a run lets it find: a replay is what stays exact): a write whose answer the
// relay held past the client's bound fails, and lands all the same.
TEST(KestFaults, AWriteWhoseAnswerWasHeldFailsAndLandsAllTheSame)
{
    TempDir dir("kest-faults-test");
    const std::string saved = dir.path() + "/held.kest";
    // Held 15 s, past the client's 10 s request bound. On a busy machine (a sanitizer
    // build) the client may give the request up too late: such a run is tried once more.
    std::ofstream(saved) << "open create\nstall at write 15\npwrite 37246 @ 0\n";
    Outcome strict = runKest({"explore", "--strict", "--config", "plain", "--replay", saved});
    if (strict.status == 0) strict = runKest({"explore", "--strict", "--config", "plain", "--replay", saved});
    EXPECT_EQ(strict.status, 1) << strict.out << strict.err;
    EXPECT_NE(strict.out.find("\nFAIL read-back-after-failed-pwrite-with-stall-at-write\n"), std::string::npos)
        << strict.out;
    EXPECT_NE(strict.out.find("the file holds 37246 bytes; POSIX requires 0"), std::string::npos) << strict.out;
    // Known to the profile: without --strict the run passes, met this time or not.
    const Outcome known = runKest({"explore", "--config", "plain", "--replay", saved});
    EXPECT_EQ(known.status, 0) << known.out << known.err;
}

} // namespace
} // namespace kest::test
