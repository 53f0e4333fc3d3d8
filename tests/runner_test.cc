// The runner on its own: targets brought up or not, rounds merged, a stop, the cases'
// files removed or kept, on fake services and the test-only probe (fake_probe.cc), with
// no server anywhere.
#include "fake_service.hh"
#include "harness.hh"
#include "cases/probe_table.hh"
#include "run/case_rounds.hh"
#include "tools/text.hh"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <set>
#include <thread>

namespace kest::test {
namespace {

const Ending status0{Ending::Kind::Status, 0};

// A case whose probe is started without a URL, so that it never touches a file. Under
// the test-only probe, kestcut ends with status 0, kesthead with 3, kestreverse never,
// and kesttail with 255 and 0 in turn (see fake_probe.cc).
Case usageCase(const std::string &name, const std::string &probe, Ending end = status0)
{
    Case c;
    c.name = name;
    c.probe = probe;
    c.what = "the test-only probe as " + probe;
    c.givesUrl = false;
    c.end = end;
    return c;
}

// A case on a file of `size` bytes of the prepared pattern, which must hold them after.
Case fileCase(const std::string &name, const std::string &probe, std::size_t size)
{
    Case c = usageCase(name, probe);
    c.givesUrl = true;
    c.prepare = static_cast<long>(size);
    c.content = prepared(size);
    return c;
}

std::vector<std::string> namesOf(const std::vector<CaseResult> &results)
{
    std::vector<std::string> names;
    for (const CaseResult &r : results) names.push_back(r.name);
    return names;
}

// The calls of the listener about one target, in order.
std::vector<std::string> callsAbout(const std::vector<std::string> &calls, const std::string &target)
{
    std::vector<std::string> about;
    for (const std::string &c : calls)
        if (c.find(" " + target + " ") != std::string::npos || c == "ended " + target ||
            c.rfind("ended " + target + ":", 0) == 0)
            about.push_back(c);
    return about;
}

class Runner : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::set<std::string> all;
        for (const std::string &p : probeNames()) all.insert(p);
        linkProbes(probes.path(), all); // every probe the test-only one
    }

    // The rounds of `cases`, and the probes they run, all the test-only one.
    struct Plan : CasePlan {
        ProbeSetup probes;
    };
    Plan plan(std::vector<Case> cases, int rounds = 1) const
    {
        Plan p;
        p.cases = std::move(cases);
        p.rounds = rounds;
        p.probes.probesDir = probes.path();
        p.probes.timeout = std::chrono::seconds(120); // never reached: no probe here hangs unless stopped
        return p;
    }

    std::vector<RunOutcome> run(const Plan &p, const std::vector<Target> &targets)
    {
        CaseRounds rounds(p, targets);
        return runTargets(p.probes, rounds, targets, listener, StopSignals{stop, hurry});
    }

    TempDir probes{"kest-fake-probes"};
    RecordingListener listener;
    std::atomic<bool> stop{false}, hurry{false};
};

TEST_F(Runner, RunsEveryCaseOnEachTargetInTheTablesOrder)
{
    FakeService a("a"), b("b");
    const Plan p = plan({usageCase("passes", "kestcut"), usageCase("ends-wrong", "kesthead"),
                            usageCase("ends-with-3", "kesthead", {Ending::Kind::Status, 3})});
    const std::vector<RunOutcome> outcomes = run(p, {{"a", &a}, {"b", &b}});
    ASSERT_EQ(outcomes.size(), 2u);
    for (std::size_t t = 0; t < 2; ++t) {
        const std::string name = t == 0 ? "a" : "b";
        const RunOutcome &o = outcomes[t];
        SCOPED_TRACE(name);
        EXPECT_TRUE(o.tried);
        EXPECT_TRUE(o.up);
        EXPECT_EQ(o.filesLeft, 0u);
        EXPECT_EQ(o.target.name, name);
        EXPECT_EQ(o.target.service, "fake service " + name);
        EXPECT_EQ(o.target.notRun, "");
        EXPECT_EQ(o.target.chosen, 3u);
        EXPECT_EQ(o.target.rounds, 1);
        ASSERT_EQ(namesOf(o.target.cases), (std::vector<std::string>{"passes", "ends-wrong", "ends-with-3"}));
        EXPECT_EQ(o.target.cases[0].verdict, Verdict::Pass);
        EXPECT_EQ(o.target.cases[1].verdict, Verdict::Fail);
        EXPECT_EQ(o.target.cases[1].reasons, std::vector<std::string>{"ended with status 3, expected status 0"});
        EXPECT_EQ(o.target.cases[2].verdict, Verdict::Pass);
        EXPECT_EQ(o.target.cases[2].seenEnd.describe(), "status 3");
        // Each case as it ended, then the target: one round tells of no round.
        std::vector<std::string> about = callsAbout(listener.calls(), name);
        ASSERT_EQ(about.size(), 4u) << ::testing::PrintToString(listener.calls());
        std::sort(about.begin(), about.end() - 1);
        EXPECT_EQ(about, (std::vector<std::string>{"case " + name + " ends-with-3 PASS",
                                                   "case " + name + " ends-wrong FAIL",
                                                   "case " + name + " passes PASS", "ended " + name}));
    }
    EXPECT_EQ(a.starts, 1);
    EXPECT_EQ(a.stops, 1);
    EXPECT_EQ(b.starts, 1);
    EXPECT_EQ(b.stops, 1);
}

TEST_F(Runner, ACaseWhoseOutcomeChangesBetweenRoundsFailsNamingThem)
{
    FakeService a("a");
    Plan p = plan({usageCase("flips", "kesttail"), usageCase("steady", "kestcut")}, 4);
    p.probes.env = {"KEST_FAKE_FLIP_FILE=" + probes.path() + "/flip"};
    const std::vector<RunOutcome> outcomes = run(p, {{"a", &a}});
    ASSERT_EQ(outcomes.size(), 1u);
    const TargetResult &t = outcomes[0].target;
    EXPECT_EQ(t.rounds, 4);
    ASSERT_EQ(namesOf(t.cases), (std::vector<std::string>{"flips", "steady"}));
    EXPECT_EQ(t.cases[0].verdict, Verdict::Fail);
    // The result kept is the first failed round's, its own reason after the rounds'.
    EXPECT_EQ(t.cases[0].reasons,
              (std::vector<std::string>{"outcome changed between rounds: FAIL, status 255 in rounds 1, 3; "
                                        "PASS, status 0 in rounds 2, 4",
                                        "ended with status 255, expected status 0"}));
    EXPECT_EQ(t.cases[1].verdict, Verdict::Pass);
    EXPECT_EQ(t.cases[1].reasons, std::vector<std::string>{});
    std::vector<std::string> rounds;
    for (const std::string &c : listener.calls())
        if (c.rfind("round ", 0) == 0) rounds.push_back(c);
    EXPECT_EQ(rounds, (std::vector<std::string>{"round a 1/4", "round a 2/4", "round a 3/4", "round a 4/4"}));
}

// What the service's daemons logged while its cases ran goes to the case whose probe it
// names, from every round, and the case still passes; --strict-server fails it with the
// lines as its reason. What was in the log before the rounds is not the run's.
class ServerLines : public Runner, public ::testing::WithParamInterface<bool> {};

TEST_P(ServerLines, GoToTheCaseWhoseProbeTheyNameAndFailItOnlyWhenStrict)
{
    const bool strict = GetParam();
    const std::string log = probes.path() + "/xrootd.log";
    std::ofstream(log) << "261214 20:54:57 3072 XrdLink: Unable to send file to root.1:7@localhost; earlier\n";
    FakeService a("a");
    a.daemonLogs = {{"xrootd", log}};
    Case logged = usageCase("logged", "kestcut");
    logged.env = {"KEST_FAKE_SERVER_LOG=" + log};
    Plan p = plan({logged, usageCase("quiet", "kestcut")}, 2);
    p.strictServer = strict;
    const std::vector<RunOutcome> outcomes = run(p, {{"a", &a}});
    ASSERT_EQ(outcomes.size(), 1u);
    const TargetResult &t = outcomes[0].target;
    ASSERT_EQ(namesOf(t.cases), (std::vector<std::string>{"logged", "quiet"}));
    const CaseResult &r = t.cases[0];
    // Two lines a round, each naming the probe of its round.
    ASSERT_EQ(r.serverLines.size(), 4u);
    for (const ServerLine &l : r.serverLines) {
        EXPECT_EQ(l.daemon, "xrootd");
        EXPECT_EQ(l.pattern, "sendfile failure");
        EXPECT_EQ(l.line.find("earlier"), std::string::npos) << l.line;
    }
    // The result kept is one round's: its probe is named by two of the lines.
    int naming = 0;
    for (const ServerLine &l : r.serverLines)
        naming += l.line.find("root." + std::to_string(r.probePid) + ":7@") != std::string::npos ? 1 : 0;
    EXPECT_EQ(naming, 2) << "the kept round's probe: " << r.probePid;
    EXPECT_EQ(r.verdict, strict ? Verdict::Fail : Verdict::Pass);
    ASSERT_EQ(r.reasons.size(), strict ? 1u : 0u);
    if (strict) {
        EXPECT_EQ(r.reasons[0].rfind("the server logged 4 lines while it ran: xrootd sendfile failure: ", 0), 0u);
    }
    EXPECT_TRUE(t.cases[1].serverLines.empty());
    EXPECT_EQ(t.cases[1].verdict, Verdict::Pass);
    EXPECT_TRUE(t.serverLines.empty());
}

INSTANTIATE_TEST_SUITE_P(Strictness, ServerLines, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Strict" : "Lenient"; });

// What a service's client needs in its environment replaces what the run's has under the
// same name, for that service's probes alone.
TEST_F(Runner, ProbesGetTheServicesClientEnvironment)
{
    FakeService own("own"), plain("plain");
    own.clientEnv = {"KEST_FAKE_STDERR=the service's\n"};
    Case c = usageCase("prints", "kestcut");
    c.err = "the service's\n";
    Plan p = plan({c});
    p.probes.env = {"KEST_FAKE_STDERR=the run's\n", "KEST_FAKE_STDERR=the run's again\n"};
    const std::vector<RunOutcome> outcomes = run(p, {{"own", &own}, {"plain", &plain}});
    ASSERT_EQ(outcomes.size(), 2u);
    ASSERT_EQ(outcomes[0].target.cases.size(), 1u);
    EXPECT_EQ(outcomes[0].target.cases[0].seenErr, "the service's\n");
    EXPECT_EQ(outcomes[0].target.cases[0].verdict, Verdict::Pass);
    ASSERT_EQ(outcomes[1].target.cases.size(), 1u);
    EXPECT_EQ(outcomes[1].target.cases[0].seenErr.rfind("the run's", 0), 0u) << outcomes[1].target.cases[0].seenErr;
}

// A service's own cases run after the table's on that service alone, chosen by --only
// as the table's are (by case or probe name), each with its own settings in place of the
// service's.
struct OwnCasesChosen {
    const char *name;
    std::string only;
    std::vector<std::string> table, withOwn; // the plan's cases; the service's, in order
};

class OwnCases : public Runner, public ::testing::WithParamInterface<OwnCasesChosen> {};

TEST_P(OwnCases, ComeAfterTheTablesOnTheirServiceAloneWithTheirOwnSettings)
{
    FakeService guarded("guarded"), plain("plain");
    guarded.clientEnv = plain.clientEnv = {"KEST_FAKE_STDERR=the service's\n"};
    Case ownSetting = usageCase("refused-own", "kestpare"), serviceSetting = usageCase("refused-plain", "kestgrow");
    ownSetting.env = {"KEST_FAKE_STDERR=the case's\n"};
    ownSetting.err = "the case's\n";
    serviceSetting.err = "the service's\n";
    guarded.own = {ownSetting, serviceSetting};
    std::vector<Case> table;
    for (const std::string &name : GetParam().table) {
        table.push_back(usageCase(name, "kestcut"));
        table.back().err = "the service's\n";
    }
    Plan p = plan(table);
    p.only = GetParam().only;
    const std::vector<RunOutcome> outcomes = run(p, {{"guarded", &guarded}, {"plain", &plain}});
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(namesOf(outcomes[0].target.cases), GetParam().withOwn);
    EXPECT_EQ(outcomes[0].target.chosen, GetParam().withOwn.size());
    EXPECT_EQ(namesOf(outcomes[1].target.cases), GetParam().table) << "another service's own case ran";
    for (const RunOutcome &o : outcomes)
        for (const CaseResult &r : o.target.cases)
            EXPECT_EQ(r.verdict, Verdict::Pass) << o.target.name << "/" << r.name << ": " << quoted(r.seenErr);
}

INSTANTIATE_TEST_SUITE_P(
    Only, OwnCases,
    ::testing::Values(OwnCasesChosen{"All", "", {"table"}, {"table", "refused-own", "refused-plain"}},
                      OwnCasesChosen{"ByProbe", "kestcut,kestgrow", {"table"}, {"table", "refused-plain"}},
                      OwnCasesChosen{"ByName", "refused-own", {}, {"refused-own"}},
                      OwnCasesChosen{"NoneOfThem", "kestcut", {"table"}, {"table"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A service that cannot be brought up, or cannot be used once up, is one line and no
// case; it is stopped all the same, and the other targets run.
struct Unusable {
    const char *name;
    std::string startFails, preflightFails;
};

class UnusableService : public Runner, public ::testing::WithParamInterface<Unusable> {};

TEST_P(UnusableService, IsNotRunStoppedAndTheOthersRun)
{
    FakeService bad("bad"), good("good");
    bad.startFails = GetParam().startFails;
    bad.preflightFails = GetParam().preflightFails;
    const std::string why = GetParam().startFails + GetParam().preflightFails;
    const std::vector<RunOutcome> outcomes = run(plan({usageCase("passes", "kestcut")}), {{"bad", &bad}, {"good", &good}});
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].tried);
    EXPECT_FALSE(outcomes[0].up);
    EXPECT_EQ(outcomes[0].target.notRun, why);
    EXPECT_EQ(outcomes[0].target.service, "fake service bad");
    EXPECT_TRUE(outcomes[0].target.cases.empty());
    EXPECT_EQ(bad.stops, 1) << "what start() began is stopped";
    EXPECT_EQ(callsAbout(listener.calls(), "bad"), std::vector<std::string>{"ended bad: " + why});
    EXPECT_TRUE(outcomes[1].up);
    ASSERT_EQ(outcomes[1].target.cases.size(), 1u);
    EXPECT_EQ(outcomes[1].target.cases[0].verdict, Verdict::Pass);
}

INSTANTIATE_TEST_SUITE_P(
    Services, UnusableService,
    ::testing::Values(Unusable{"StartFails", "cannot start the fake service: no port is free", ""},
                      Unusable{"PreflightFails", "", "the fake service refuses every request"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Runner, PreflightNotesAreToldBeforeAnyCase)
{
    FakeService a("a");
    a.notes = {"the service refuses to truncate: those cases will fail", "a second note"};
    run(plan({usageCase("passes", "kestcut")}), {{"a", &a}});
    EXPECT_EQ(listener.calls(),
              (std::vector<std::string>{"note a the service refuses to truncate: those cases will fail",
                                        "note a a second note", "case a passes PASS", "ended a"}));
}

TEST_F(Runner, AStopBeforeATargetsTurnLeavesItUntouched)
{
    FakeService a("a");
    stop = true;
    const std::vector<RunOutcome> outcomes = run(plan({usageCase("passes", "kestcut")}), {{"a", &a}});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].tried);
    EXPECT_FALSE(outcomes[0].up);
    EXPECT_EQ(outcomes[0].target.notRun, "the run was stopped before this target began");
    EXPECT_EQ(outcomes[0].target.service, "fake service a");
    EXPECT_EQ(a.starts, 0);
    EXPECT_EQ(a.stops, 0);
    EXPECT_EQ(listener.calls(), std::vector<std::string>{});
}

// A stop kills the probe that runs, starts no further case, and tells the listener of
// nothing more; the service is stopped.
TEST_F(Runner, AStopEndsTheRunningProbeAndStartsNoFurtherCase)
{
    FakeService a("a");
    Plan p = plan({usageCase("hangs", "kestreverse"), usageCase("passes", "kestcut"), usageCase("later", "kestcut")});
    p.jobs = 2;
    // When the quick case ends, the other worker runs the hanging one: once its probe is
    // there, the run stops.
    listener.onCaseEnded = [&](const CaseResult &) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !hasChild(getpid(), "kestreverse") && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stop = true;
    };
    const std::vector<RunOutcome> outcomes = run(p, {{"a", &a}});
    ASSERT_EQ(outcomes.size(), 1u);
    const RunOutcome &o = outcomes[0];
    EXPECT_TRUE(o.up);
    ASSERT_EQ(namesOf(o.target.cases), (std::vector<std::string>{"hangs", "passes", "later"}));
    EXPECT_EQ(o.target.cases[0].verdict, Verdict::Fail);
    EXPECT_EQ(o.target.cases[0].reasons, std::vector<std::string>{"stopped before its end: the run was stopped"});
    EXPECT_EQ(o.target.cases[1].verdict, Verdict::Pass);
    EXPECT_EQ(o.target.cases[2].reasons, std::vector<std::string>{"not run: the run was stopped first"});
    EXPECT_EQ(listener.calls(), std::vector<std::string>{"case a passes PASS"});
    EXPECT_EQ(a.stops, 1);
    EXPECT_FALSE(hasChild(getpid(), "kestreverse")) << "the stopped probe is reaped";
}

// What becomes of the cases' files: removed, or kept and listed with --keep; hurried, a
// service that takes its folder with it when it stops is not asked to remove them, one
// given by URL still is.
struct FilesAfter {
    const char *name;
    bool keep, hurry;
    std::string stopped; // the service's stoppedOnExit
    bool remain;         // the files are still in the folder after the run
};

class CaseFiles : public Runner, public ::testing::WithParamInterface<FilesAfter> {};

TEST_P(CaseFiles, AreRemovedOrKept)
{
    TempDir folder("kest-fake-service");
    FakeService a("a", folder.path());
    a.stopped = GetParam().stopped;
    hurry = GetParam().hurry;
    Plan p = plan({fileCase("untouched", "kestcut", 1000), fileCase("patched", "kestpatch", 8192)});
    p.cases[1].err = "nwrite=4096\n"; // what it reports, as the real one does
    p.keep = GetParam().keep;
    const std::vector<RunOutcome> outcomes = run(p, {{"a", &a}});
    ASSERT_EQ(outcomes.size(), 1u);
    const TargetResult &t = outcomes[0].target;
    ASSERT_EQ(t.cases.size(), 2u);
    EXPECT_EQ(t.cases[0].verdict, Verdict::Pass) << ::testing::PrintToString(t.cases[0].reasons);
    // The test-only kestpatch writes 4096 zeros at 2048 over the prepared pattern.
    EXPECT_EQ(t.cases[1].verdict, Verdict::Fail);
    EXPECT_EQ(t.cases[1].reasons,
              std::vector<std::string>{"file: first difference at byte 2048: expected " +
                                       std::to_string(static_cast<unsigned char>(preparedBytes(2049)[2048])) +
                                       ", seen 0"});
    EXPECT_TRUE(t.cases[1].sizesKnown);
    EXPECT_EQ(t.cases[1].seenSize, 8192u);
    EXPECT_EQ(outcomes[0].filesLeft, 0u);
    const std::vector<std::string> left = listDirectory(folder.path());
    if (!GetParam().remain) {
        EXPECT_EQ(left, std::vector<std::string>{});
        EXPECT_EQ(t.keptFiles, std::vector<std::string>{});
        return;
    }
    ASSERT_EQ(left.size(), 2u);
    for (const char *suffix : {"-untouched", "-patched"})
        EXPECT_EQ(std::count_if(left.begin(), left.end(),
                                [&](const std::string &f) { return f.rfind("kest-", 0) == 0 && f.find(suffix) != std::string::npos; }),
                  1)
            << suffix << " in " << ::testing::PrintToString(left);
    if (GetParam().keep) {
        std::vector<std::string> listed;
        for (const std::string &f : t.keptFiles) listed.push_back(f.substr(f.rfind('/') + 1));
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, left);
        for (const std::string &f : t.keptFiles) EXPECT_EQ(f.rfind("file://" + folder.path() + "/", 0), 0u) << f;
    } else {
        EXPECT_EQ(t.keptFiles, std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CaseFiles,
    ::testing::Values(FilesAfter{"Removed", false, false, "", false},
                      FilesAfter{"RemovedFromAServerOfKestsOwn", false, false, "the fake server", false},
                      FilesAfter{"KeptAndListed", true, false, "", true},
                      FilesAfter{"HurriedLeftToTheServersFolder", false, true, "the fake server", true},
                      FilesAfter{"HurriedStillRemovedFromAGivenUrl", false, true, "", false}),
    [](const auto &info) { return std::string(info.param.name); });

// Each round has files of its own, and every round's are removed.
TEST_F(Runner, EachRoundHasItsOwnFiles)
{
    TempDir folder("kest-fake-service");
    FakeService a("a", folder.path());
    std::vector<std::string> seen; // the cases' URLs, as each ended
    listener.onCaseEnded = [&](const CaseResult &r) { seen.push_back(r.url); };
    const std::vector<RunOutcome> outcomes = run(plan({fileCase("untouched", "kestcut", 10)}, 3), {{"a", &a}});
    ASSERT_EQ(seen.size(), 3u);
    for (int round = 1; round <= 3; ++round)
        EXPECT_NE(seen[round - 1].find("-r" + std::to_string(round) + "-untouched"), std::string::npos) << seen[round - 1];
    EXPECT_EQ(outcomes[0].target.cases[0].verdict, Verdict::Pass);
    EXPECT_EQ(listDirectory(folder.path()), std::vector<std::string>{});
}

// ---- merging rounds --------------------------------------------------------------------

CaseResult roundResult(Verdict verdict, Ending seen, std::string err = "", std::vector<std::string> reasons = {},
                       std::string url = "")
{
    CaseResult r;
    r.name = "c";
    r.verdict = verdict;
    r.seenEnd = seen;
    r.seenErr = std::move(err);
    r.reasons = std::move(reasons);
    r.url = std::move(url);
    return r;
}

const Ending status3{Ending::Kind::Status, 3};
const Ending signal9{Ending::Kind::Signal, 9};
const Ending status255{Ending::Kind::Status, 255};
const Ending hung{Ending::Kind::Hung, 0};

struct Merging {
    const char *name;
    std::vector<CaseResult> rounds; // of one case
    Verdict verdict;
    std::vector<std::string> reasons; // of the merged result
};

class MergeRounds : public ::testing::TestWithParam<Merging> {};

TEST_P(MergeRounds, GivesOneResultPerCase)
{
    std::vector<std::vector<CaseResult>> rounds;
    for (const CaseResult &r : GetParam().rounds) rounds.push_back({r});
    const std::vector<CaseResult> merged = mergeRounds(rounds);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].verdict, GetParam().verdict);
    EXPECT_EQ(merged[0].reasons, GetParam().reasons);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, MergeRounds,
    ::testing::Values(
        Merging{"OneRoundAsItIs", {roundResult(Verdict::Fail, status3, "", {"ended with status 3"})}, Verdict::Fail,
                {"ended with status 3"}},
        Merging{"SameEveryRoundKeepsTheLast",
                {roundResult(Verdict::Pass, status0, "", {"first"}), roundResult(Verdict::Pass, status0, "", {"last"})},
                Verdict::Pass,
                {"last"}},
        // The same outcome, failed each round for reasons of its own: the first stays.
        Merging{"SameFailureKeepsTheFirst",
                {roundResult(Verdict::Fail, status0, "", {"file: first difference at byte 1"}),
                 roundResult(Verdict::Fail, status0, "", {"file: first difference at byte 7"})},
                Verdict::Fail,
                {"file: first difference at byte 1"}},
        Merging{"NotesEveryRoundStayANote",
                {roundResult(Verdict::Note, status0), roundResult(Verdict::Note, status0)}, Verdict::Note, {}},
        Merging{"ChangedVerdictFailsWithTheRoundsOfEach",
                {roundResult(Verdict::Pass, status0), roundResult(Verdict::Fail, status3, "", {"ended with status 3"}),
                 roundResult(Verdict::Pass, status0)},
                Verdict::Fail,
                {"outcome changed between rounds: PASS, status 0 in rounds 1, 3; FAIL, status 3 in round 2",
                 "ended with status 3"}},
        Merging{"ANoteThenAPassFails",
                {roundResult(Verdict::Note, status0), roundResult(Verdict::Pass, status0)},
                Verdict::Fail,
                {"outcome changed between rounds: NOTE, status 0 in round 1; PASS, status 0 in round 2"}},
        // Two outcomes that fail alike but end differently: both named, the first kept.
        Merging{"KilledThenHungNamesBoth",
                {roundResult(Verdict::Fail, signal9, "", {"killed"}), roundResult(Verdict::Fail, hung, "", {"hung"}),
                 roundResult(Verdict::Fail, hung, "", {"hung again"})},
                Verdict::Fail,
                {"outcome changed between rounds: FAIL, signal 9 in round 1; FAIL, hung in rounds 2, 3", "killed"}},
        Merging{"ChangedStandardErrorIsQuoted",
                {roundResult(Verdict::Pass, status0, ""), roundResult(Verdict::Pass, status0, "kesthead: late\n")},
                Verdict::Fail,
                {"outcome changed between rounds: PASS, status 0 in round 1; "
                 "PASS, status 0, standard error \"kesthead: late\\n\" in round 2"}},
        // Each round's file has a name of its own: a message that names it is the same.
        Merging{"StandardErrorNamingEachRoundsFileIsTheSame",
                {roundResult(Verdict::Pass, status255, "cannot open root://h//kest-r1-c: gone\n", {}, "root://h//kest-r1-c"),
                 roundResult(Verdict::Pass, status255, "cannot open root://h//kest-r2-c: gone\n", {}, "root://h//kest-r2-c")},
                Verdict::Pass,
                {}},
        Merging{"StandardErrorNamingAnotherFileDiffers",
                {roundResult(Verdict::Pass, status255, "cannot open root://h//kest-r1-c\n", {}, "root://h//kest-r1-c"),
                 roundResult(Verdict::Pass, status255, "cannot open root://h//kest-r1-c\n", {}, "root://h//kest-r2-c")},
                Verdict::Fail,
                {"outcome changed between rounds: PASS, status 255, standard error \"cannot open {url}\\n\" in round 1; "
                 "PASS, status 255, standard error \"cannot open root://h//kest-r1-c\\n\" in round 2"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MergeRounds, NoRoundIsNoResult) { EXPECT_TRUE(mergeRounds({}).empty()); }

// Each case is merged on its own, in the order of the rounds' cases.
TEST(MergeRounds, MergesEachCaseApart)
{
    auto named = [](CaseResult r, const std::string &name) {
        r.name = name;
        return r;
    };
    const std::vector<std::vector<CaseResult>> rounds = {
        {named(roundResult(Verdict::Pass, status0), "x"), named(roundResult(Verdict::Pass, status0), "y")},
        {named(roundResult(Verdict::Pass, status0), "x"), named(roundResult(Verdict::Fail, status3), "y")},
    };
    const std::vector<CaseResult> merged = mergeRounds(rounds);
    ASSERT_EQ(namesOf(merged), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(merged[0].verdict, Verdict::Pass);
    EXPECT_EQ(merged[0].reasons, std::vector<std::string>{});
    EXPECT_EQ(merged[1].verdict, Verdict::Fail);
    EXPECT_EQ(merged[1].reasons,
              std::vector<std::string>{"outcome changed between rounds: PASS, status 0 in round 1; FAIL, status 3 in round 2"});
}

} // namespace
} // namespace kest::test
