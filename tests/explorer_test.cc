// The exploring of one target on its own, with a fake runner of the sequences in place of
// the driver and a fake service whose files are local: keeping clear of the kinds found,
// a fault of the service against a finding, the server's own findings and whose lines
// they are, and what a replay says.
#include "explore/driver_run.hh"
#include "explore/explorer.hh"
#include "fake_service.hh"
#include "tools/temp_dir.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kest::explore {
namespace {

using namespace kestexplore;

// Runs no call: each sequence gives what `gives` says of it (all its operations, its
// file's history first), and before that writes what `logs` says of the operations it
// runs to `log` (a daemon's log of the fake service); `ran` holds those operations of each.
// It names itself as the client 4242; `histories` and `urls` hold each sequence's history
// and the file it ran on.
class FakeRunner : public SequenceRunner {
public:
    std::function<SequenceRun(const Sequence &)> gives;
    std::function<std::string(const Sequence &)> logs;
    std::string log;
    std::vector<Sequence> ran, histories;
    std::vector<std::string> urls;

    SequenceRun run(const Sequence &ops, std::size_t before, const std::string &url, const std::string &,
                    const std::atomic<bool> &) override
    {
        ran.push_back(Sequence(ops.begin() + static_cast<std::ptrdiff_t>(before), ops.end()));
        histories.push_back(Sequence(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(before)));
        urls.push_back(url);
        if (logs && !log.empty()) std::ofstream(log, std::ios::app) << logs(ran.back());
        SequenceRun r = gives ? gives(ops) : SequenceRun{};
        if (r.ran == 0 && r.fault.empty())
            r.ran = (r.finding ? std::min(r.finding->index + 1, ops.size()) : ops.size()) - before;
        r.pids = {ownPid};
        return r;
    }
    static constexpr long ownPid = 4242;
};

// A finding of `kind` at the first operation of `ops` that `is` picks; none without one.
SequenceRun findsAt(const Sequence &ops, const std::function<bool(const Op &)> &is, const std::string &kind)
{
    SequenceRun r;
    for (std::size_t i = 0; i < ops.size(); ++i)
        if (is(ops[i])) {
            r.finding = Finding{i, kind, "a " + kind, "seen at operation " + std::to_string(i + 1)};
            break;
        }
    return r;
}

// A write of some bytes through the first door: what the model names "short-pwrite" when
// it writes less.
bool writes(const Op &op) { return op.verb == Verb::Pwrite && op.length > 0 && op.slot != Slot::Door; }
bool truncates(const Op &op) { return op.verb == Verb::Ftruncate; }

// Whether `part` is `whole` with some of its operations left out.
bool within(const Sequence &part, const Sequence &whole)
{
    std::size_t at = 0;
    for (const Op &op : whole)
        if (at < part.size() && part[at] == op) ++at;
    return at == part.size();
}

// The exploring of a fake service with its files in a private folder, seed 1 and a
// budget of operations.
struct Explored {
    explicit Explored(FakeRunner &runner, std::size_t ops = 300, std::optional<Sequence> replay = std::nullopt,
                      const std::string &replayKind = "", std::size_t client = 0, std::size_t clients = 0)
    {
        plan.seed = 1;
        plan.client = client;
        plan.clients = clients;
        plan.host = "node7";
        plan.ops = ops;
        plan.saveDir = folder.path();
        plan.replay = std::move(replay);
        plan.replayKind = replayKind;
        plan.replayFile = folder.path() + "/saved.kest";
        if (!runner.log.empty()) service.daemonLogs = {{"xrootd", runner.log}};
        result = exploreTarget(plan, "", service, runner, stop, listener);
    }
    const CaseResult *find(const std::string &name) const
    {
        auto it = std::find_if(result.cases.begin(), result.cases.end(), [&](const CaseResult &c) { return c.name == name; });
        return it == result.cases.end() ? nullptr : &*it;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> all;
        for (const CaseResult &c : result.cases) all.push_back(c.name);
        return all;
    }

    TempDir folder{"kest-explorer"};
    test::FakeService service{"fake", folder.path()};
    test::RecordingListener listener;
    std::atomic<bool> stop{false};
    ExplorePlan plan;
    TargetResult result;
};

// A kind is found once, shrunk, saved and reported; the sequences drawn after it keep
// clear of the operations that would meet it again, so that it hides nothing else.
TEST(Explorer, AKindFoundIsReportedOnceAndNeverMetAgain)
{
    FakeRunner runner;
    runner.gives = [](const Sequence &ops) { return findsAt(ops, writes, "short-pwrite"); };
    const Explored x(runner);
    ASSERT_EQ(x.names(), (std::vector<std::string>{"explored", "short-pwrite"}));
    const CaseResult &found = *x.find("short-pwrite");
    EXPECT_EQ(found.verdict, Verdict::Fail);
    EXPECT_EQ(found.reasons.front(), "seen at operation 2") << "what the shortest reproducer saw";
    ASSERT_EQ(found.reproducer.size(), 2u) << "shrunk to a write and the open it needs";
    EXPECT_EQ(found.reproducer[0], "open create");
    EXPECT_EQ(found.reproducer[1].rfind("pwrite ", 0), 0u) << found.reproducer[1];
    EXPECT_EQ(found.reproducerFile, x.folder.path() + "/short-pwrite.kest");
    // The first sequence found it; its shrinking replayed parts of it; every sequence
    // drawn after that writes nothing.
    std::size_t i = 1;
    while (i < runner.ran.size() && within(runner.ran[i], runner.ran[0])) ++i;
    ASSERT_LT(i, runner.ran.size()) << "exploring went on after the finding";
    for (; i < runner.ran.size(); ++i)
        EXPECT_EQ(std::count_if(runner.ran[i].begin(), runner.ran[i].end(), writes), 0)
            << "sequence " << i << ":\n" << describe(runner.ran[i]);
    EXPECT_EQ(x.result.explored->operations, 300u) << "exploring spends the whole budget, shrinking apart";
    EXPECT_GT(x.result.explored->shrinkSequences, 0u);
}

// As an application keeps a file for long, sequences go on with the file the last one
// left, up to eight in a row: each is given what ran on the file before it, every
// descriptor closed, and a finding on such a file says which sequences made it.
TEST(Explorer, SequencesGoOnWithTheFileTheLastOneLeft)
{
    FakeRunner runner;
    std::size_t chained = 0; // the first sequence that goes on with a file
    runner.gives = [&](const Sequence &ops) {
        SequenceRun r;
        if (!runner.histories.back().empty() && chained == 0) {
            chained = runner.ran.size();
            r.finding = Finding{ops.size() - 1, "fstat-after-pwrite", "a finding", "seen last"};
        }
        return r;
    };
    const Explored x(runner, 600);
    ASSERT_GT(chained, 0u) << "no sequence went on with a file";
    std::size_t inRow = 0;
    for (std::size_t i = 1; i < runner.ran.size(); ++i) {
        const Sequence &history = runner.histories[i];
        if (history.empty()) {
            inRow = 0;
            continue;
        }
        EXPECT_EQ(runner.urls[i], runner.urls[i - 1]) << "sequence " << i << " goes on with the last one's file";
        Sequence made = runner.histories[i - 1];
        made.insert(made.end(), runner.ran[i - 1].begin(), runner.ran[i - 1].end());
        ASSERT_GE(history.size(), made.size());
        EXPECT_EQ(Sequence(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(made.size())), made)
            << "its history is what ran on the file";
        Model model;
        for (std::size_t k = 0; k < history.size(); ++k) model.apply(history[k], k);
        for (Slot slot : {Slot::A, Slot::B, Slot::Door}) EXPECT_FALSE(model.isOpen(slot)) << "closed at the end";
        EXPECT_LT(++inRow, 8u) << "eight sequences at most on one file";
    }
    // A finding ends its file's chain, so the sequence before a chained one is the one
    // whose file it goes on with, never a replay of a shrinking.
    const CaseResult &found = *x.find("fstat-after-pwrite");
    ASSERT_GE(found.reasons.size(), 2u);
    EXPECT_NE(found.reasons[1].find(", sequence " + std::to_string(chained) + ", on the file that sequence"),
              std::string::npos)
        << found.reasons[1];
}

// A share of a run shared out among clients: client 1 draws the run's own sequences, each
// other client sequences of its own, on files of its own; its findings and reproducers
// name it, and its result says what it ran and found.
TEST(Explorer, EachClientOfASharedRunDrawsItsOwnSequencesOnFilesOfItsOwn)
{
    auto finds = [](FakeRunner &r) {
        r.gives = [](const Sequence &ops) { return findsAt(ops, truncates, "fstat-after-ftruncate"); };
    };
    FakeRunner alone, first, second;
    finds(alone), finds(first), finds(second);
    const Explored a(alone), one(first, 300, std::nullopt, "", 1, 2), two(second, 300, std::nullopt, "", 2, 2);
    EXPECT_EQ(first.ran, alone.ran) << "client 1 of 2 is the run alone";
    ASSERT_FALSE(second.ran.empty());
    EXPECT_NE(describe(second.ran.front()), describe(first.ran.front())) << "client 2 draws its own";
    EXPECT_NE(second.urls.front().find("-c2-x"), std::string::npos) << second.urls.front();
    for (const Explored *x : {&one, &two}) {
        const std::size_t k = x == &one ? 1 : 2;
        SCOPED_TRACE("client " + std::to_string(k));
        const CaseResult *found = x->find("fstat-after-ftruncate");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->reproducerFile,
                  x->folder.path() + "/client-" + std::to_string(k) + "-fstat-after-ftruncate.kest");
        EXPECT_NE(std::find(found->reasons.begin(), found->reasons.end(),
                            "met by client " + std::to_string(k) + "/2 on node7"),
                  found->reasons.end());
        EXPECT_NE(x->find("explored")->what.find("seed 1, client " + std::to_string(k) + "/2 on node7"),
                  std::string::npos);
        ASSERT_EQ(x->result.explored->shares.size(), 1u);
        const auto &s = x->result.explored->shares.front();
        EXPECT_EQ(s.client, k);
        EXPECT_EQ(s.clients, 2u);
        EXPECT_EQ(s.host, "node7");
        EXPECT_EQ(s.operations, 300u);
        EXPECT_EQ(s.found, std::vector<std::string>{"fstat-after-ftruncate"});
    }
    EXPECT_TRUE(a.result.explored->shares.empty()) << "a run alone is no share";
}

// A service that stops answering, or a driver that cannot do its work, ends the exploring
// as a fault of the service, never as a finding: the explored case fails with it.
TEST(Explorer, AServiceFaultEndsTheExploringAndIsNoFinding)
{
    FakeRunner runner;
    runner.gives = [&](const Sequence &) {
        SequenceRun r;
        if (runner.ran.size() == 3) r.fault = "the driver died by signal 11";
        return r;
    };
    const Explored x(runner);
    EXPECT_EQ(runner.ran.size(), 3u) << "nothing runs after the fault";
    ASSERT_EQ(x.names(), std::vector<std::string>{"explored"});
    const CaseResult &explored = *x.find("explored");
    EXPECT_EQ(explored.verdict, Verdict::Fail);
    ASSERT_EQ(explored.reasons.size(), 1u);
    EXPECT_EQ(explored.reasons[0], "service fault: the driver died by signal 11 after " +
                                       std::to_string(x.result.explored->operations) + " operations (sequence 3)");
}

// What the server logged while a sequence ran that every result passed: a finding of the
// server's own kind, named after the most telling of its lines; lines of other clients of
// the service are not the sequence's.
struct Logged {
    const char *name;
    std::vector<std::string> lines; // "{me}" is the runner's own client name
    std::vector<std::string> kinds; // found besides "explored"
};

class ExploredServerLines : public ::testing::TestWithParam<Logged> {};

TEST_P(ExploredServerLines, NameTheSequencesFindingByTheMostTellingOfItsOwn)
{
    TempDir logs("kest-explorer-log");
    FakeRunner runner;
    runner.log = logs.path() + "/xrootd.log";
    // Every sequence that cuts the file makes the server log the lines.
    runner.logs = [](const Sequence &ops) {
        std::string text;
        if (std::none_of(ops.begin(), ops.end(), truncates)) return text;
        for (std::string line : GetParam().lines) {
            for (std::size_t at; (at = line.find("{me}")) != std::string::npos;)
                line.replace(at, 4, "root." + std::to_string(FakeRunner::ownPid) + ":7@localhost");
            text += "261219 10:00:00 77 " + line + "\n";
        }
        return text;
    };
    const Explored x(runner, 200);
    std::vector<std::string> kinds = x.names();
    kinds.erase(kinds.begin());
    EXPECT_EQ(kinds, GetParam().kinds);
    for (const std::string &kind : kinds) {
        const CaseResult &c = *x.find(kind);
        EXPECT_EQ(c.reasons.front().rfind("the server's xrootd logged ", 0), 0u) << c.reasons.front();
        EXPECT_TRUE(std::any_of(c.reproducer.begin(), c.reproducer.end(),
                                [](const std::string &op) { return op.find("ftruncate ") != std::string::npos; }))
            << "shrunk on replays whose log shows the same: " << ::testing::PrintToString(c.reproducer);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ExploredServerLines,
    ::testing::Values(
        Logged{"TheMostTellingLineNamesIt",
               {"XrootdXeq: {me} unable to do it; error 5", "XrdLink: Unable to send file to {me}; operation canceled"},
               {"server-sendfile-failure"}},
        Logged{"ALineOfNoClientIsTheSequences", {"XrdSched: error starting a thread"}, {"server-error"}},
        Logged{"AnotherClientsLinesAreNot",
               {"XrdLink: Unable to send file to root.999:7@localhost; operation canceled",
                "XrootdXeq: error.999:21@localhost pvt IP46 login"},
               {}},
        Logged{"ARoutineLineIsNone", {"XrootdXeq: {me} disc 0:00:00"}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// A saved reproducer replayed: it still fails as saved, fails otherwise, or no longer fails.
struct Replayed {
    const char *name;
    std::optional<std::string> gives; // the kind of the finding the replay gives; none: it passes
    Verdict verdict;
    std::string says;                 // its last reason, or its `what` when it passed
};

class ExploreReplay : public ::testing::TestWithParam<Replayed> {};

TEST_P(ExploreReplay, SaysWhetherItStillFailsAsWhenItWasSaved)
{
    const Sequence saved = parseSequence("open create\nftruncate 7\nfstat -> size\n");
    FakeRunner runner;
    runner.gives = [](const Sequence &ops) {
        SequenceRun r;
        if (GetParam().gives) r.finding = Finding{ops.size() - 1, *GetParam().gives, "a finding", "what it saw"};
        return r;
    };
    const Explored x(runner, 0, saved, "fstat-after-ftruncate");
    ASSERT_EQ(runner.ran, std::vector<Sequence>{saved}) << "replayed once, as it was saved";
    ASSERT_EQ(x.result.cases.size(), 1u);
    const CaseResult &c = x.result.cases[0];
    EXPECT_EQ(c.name, GetParam().gives.value_or("fstat-after-ftruncate"));
    EXPECT_EQ(c.verdict, GetParam().verdict);
    if (c.verdict == Verdict::Pass) {
        EXPECT_EQ(c.what, "replayed from " + x.plan.replayFile + ": " + GetParam().says);
    } else {
        ASSERT_GE(c.reasons.size(), 2u);
        EXPECT_EQ(c.reasons[1], GetParam().says);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ExploreReplay,
    ::testing::Values(Replayed{"StillFails", "fstat-after-ftruncate", Verdict::Fail, "still fails, as when it was saved"},
                      Replayed{"FailsOtherwise", "refused-ftruncate", Verdict::Fail,
                               "fails, but as refused-ftruncate, not as fstat-after-ftruncate when it was saved"},
                      Replayed{"NoLongerFails", std::nullopt, Verdict::Pass, "no longer fails (3 operations)"}),
    [](const auto &info) { return std::string(info.param.name); });

// What the driver prints, read back: its lines as it prints them, and nothing else.
struct Printed {
    const char *name;
    std::string out;
    bool read;
    std::string finding = ""; // its kind, and what it saw ("gone", "stale", ...)
    std::size_t ran = 0;
    bool killed = false;
};

class DriverLines : public ::testing::TestWithParam<Printed> {};

TEST_P(DriverLines, AreReadAsTheDriverPrintsThemAndNothingElse)
{
    SequenceRun r;
    EXPECT_EQ(readDriverLines(GetParam().out, r), GetParam().read) << GetParam().out;
    if (!GetParam().read) return;
    std::string finding;
    if (r.finding)
        finding = r.finding->kind + (r.finding->gone ? " gone" : "") + (r.finding->stale ? " stale" : "") +
                  (r.finding->held ? " held" : "") + (r.finding->error.empty() ? "" : " " + r.finding->error);
    EXPECT_EQ(finding, GetParam().finding);
    EXPECT_EQ(r.ran, GetParam().ran);
    EXPECT_EQ(r.killed, GetParam().killed);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DriverLines,
    ::testing::Values(
        Printed{"Clean", "ran\t3\t0.010000\t0.020000\n", true, "", 3},
        Printed{"AFinding", "finding\t2\tfstat-after-ftruncate\tFstat after\tgave 0\tother\t\nran\t3\t0.1\t0.2\n", true,
                "fstat-after-ftruncate", 3},
        Printed{"WhatItSaw", "finding\t0\tread-back-after-pwrite\tT\tD\tgone+stale\t\nran\t1\t0\t0\n", true,
                "read-back-after-pwrite gone stale", 1},
        Printed{"ARefusal", "finding\t1\trefused-ftruncate\tT\tD\tother\tFunction not implemented\nran\t2\t0\t0\n",
                true, "refused-ftruncate Function not implemented", 2},
        Printed{"AKill", "killing\t4\nran\t4\t0.5\t0.6\n", true, "", 4, true},
        Printed{"NothingPrinted", "", false},
        Printed{"NoLastLine", "finding\t2\tk\tt\td\tother\t\n", false},
        Printed{"ACountThatIsNone", "ran\tthree\t0\t0\n", false},
        Printed{"ANegativeCount", "ran\t-1\t0\t0\n", false},
        Printed{"ACountWithMore", "ran\t3x\t0\t0\n", false},
        Printed{"ASecondsThatIsNone", "ran\t3\tsoon\t0\n", false},
        Printed{"AnUnknownSight", "finding\t2\tk\tt\td\tblurred\t\nran\t3\t0\t0\n", false},
        Printed{"AFieldTooFew", "finding\t2\tk\tt\td\tother\nran\t3\t0\t0\n", false},
        Printed{"AnUnknownLine", "hello\nran\t3\t0\t0\n", false},
        Printed{"SomethingAfterTheLastLine", "ran\t3\t0\t0\nran\t4\t0\t0\n", false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kest::explore
