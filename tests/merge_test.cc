// kest merge's side that needs no run: a JSON report read back whole, and the targets of
// several reports named so that each has a name of its own.
#include "harness.hh"
#include "cli/merge.hh"
#include "explore/shares.hh"
#include "report/json_read.hh"
#include "report/report.hh"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kest::test {
namespace {

// A target with a case of every part the JSON report holds.
TargetResult everything(const std::string &name)
{
    TargetResult t;
    t.name = name;
    t.service = "embedded xrootd at root://127.0.0.1:1094/";
    t.seconds = 1.25;
    t.rounds = 2;
    CaseResult c;
    c.name = "kestpatch-1000-bytes";
    c.probe = "kestpatch";
    c.what = "patch 1000 bytes";
    c.url = "root://127.0.0.1:1094//kest-x";
    c.verdict = Verdict::Fail;
    c.seconds = 0.5;
    c.probeSeconds = 0.25;
    c.expectedEnd = {Ending::Kind::Status, 0};
    c.seenEnd = {Ending::Kind::Signal, 9};
    c.seenErr = "kestpatch: Pwrite failed\n";
    c.seenOut = "\x1b[2J";
    c.reasons = {"exited with signal 9", "file: first difference at byte 2048"};
    c.known = CaseResult::Known{"FAIL status 255", "it refuses", "site.profile:3"};
    c.server = "ds1";
    c.serverLines = {{"xrootd", "sendfile failure", "XrdLink: Unable to send file"}};
    c.reproducer = {"open create", "pwrite 10 @ 0"};
    c.reproducerFile = "./pread-after-pwrite.kest";
    c.calls = {{"Open", {{"path", "root://h//f"}, {"oflag", "66"}, {"mode", "0644"}, {"result", "3"}}},
               {"Pwrite", {{"fd", "3"}, {"count", "10"}, {"result", "-1"}, {"errno", "EIO"}}}};
    t.cases = {c};
    CaseResult note;
    note.name = "kestkill-abandoned";
    note.verdict = Verdict::Note;
    note.note = "abandoned file: 1024 bytes";
    t.cases.push_back(note);
    t.chosen = t.cases.size();
    t.serverLines = {{"ds1 cmsd", "error", "cmsd: error"}};
    t.keptFiles = {"root://127.0.0.1:1094//kept"};
    TargetResult::Explored x;
    x.seed = 5;
    x.operations = 3000;
    x.sequences = 34;
    x.shrinkOperations = 412;
    x.shrinkSequences = 56;
    x.driverSeconds = 3.875;
    x.callSeconds = 2.75;
    x.exploringSeconds = 4;
    t.explored = x;
    return t;
}

// Client `client` of three of an exploring from seed 5, on `host`, which found `kinds`
// (each a failed case of its own, or a known one when it ends in "?").
TargetResult share(std::size_t client, const std::string &host, const std::vector<std::string> &kinds)
{
    TargetResult t;
    t.name = "plain";
    t.service = "embedded xrootd at root://127.0.0.1:1094/";
    t.seconds = static_cast<double>(client);
    CaseResult explored;
    explored.name = "explored";
    explored.probe = "kestexplore";
    explored.verdict = Verdict::Pass;
    t.cases.push_back(explored);
    TargetResult::Explored x;
    x.seed = 5;
    x.operations = 100 * client;
    x.sequences = client;
    x.driverSeconds = 2;
    x.callSeconds = 1;
    TargetResult::Explored::Share s{host, client, 3, x.operations, x.sequences, {}};
    for (std::string kind : kinds) {
        CaseResult c;
        c.probe = "kestexplore";
        c.verdict = kind.back() == '?' ? Verdict::XFail : Verdict::Fail;
        if (kind.back() == '?') {
            kind.pop_back();
            c.known = CaseResult::Known{"found", "it is known", "site.profile:1"};
        }
        c.name = kind;
        c.reasons = {"seen by " + host, "met by client " + std::to_string(client) + "/3 on " + host};
        t.cases.push_back(c);
        s.found.push_back(kind);
    }
    x.shares = {s};
    t.explored = x;
    t.chosen = t.cases.size();
    return t;
}

class Reports : public ::testing::Test {
protected:
    // `run` written as kest --json writes it, to `name` in the test's folder.
    std::string put(const std::string &name, const std::vector<TargetResult> &run) const
    {
        const std::string path = dir.path() + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << makeWriter("json")->document(run);
        return path;
    }
    TempDir dir{"kest-merge"};
};

// Read back and written again, a report is what it was, byte for byte: the reader takes
// in everything the writer puts out.
TEST_F(Reports, ReadBackAndWrittenAgainAreWhatTheyWere)
{
    TargetResult notRun;
    notRun.name = "tls";
    notRun.service = "embedded xrootd over TLS";
    notRun.notRun = "the server did not start: port in use";
    const std::vector<std::vector<TargetResult>> runs = {
        {everything("")}, {everything("plain"), everything("posc"), notRun}, {share(2, "node7", {"short-pwrite"})}};
    for (const auto &run : runs) {
        const std::string path = put("run.json", run);
        const std::string written = makeWriter("json")->document(run);
        EXPECT_EQ(makeWriter("json")->document(report::readJsonReport(path, "the report")), written);
    }
}

TEST_F(Reports, AreMergedWithANameOfTheirOwnForEveryTarget)
{
    const std::string node1 = put("node1.json", {everything("")}), node2 = put("node2.json", {everything("")});
    const std::string both = put("both.json", {everything("plain"), everything("posc")});
    const std::string again = put("again/both.json", {everything("plain")});
    const std::string other = put("other.json", {everything("proxy")});
    const struct {
        std::vector<std::string> reports;
        std::vector<std::string> names;
    } merges[] = {
        {{node1}, {""}}, // one target alone stays alone
        {{node1, node2}, {"node1", "node2"}},
        {{both, other}, {"plain", "posc", "proxy"}},
        {{both, other, node1}, {"plain", "posc", "proxy", "node1"}},
        {{both, again}, {"both/plain", "posc", "both/plain-2"}},
        {{node1, node1}, {"node1", "node1-2"}},
    };
    for (const auto &m : merges) {
        std::string given;
        for (const std::string &r : m.reports) given += " " + std::filesystem::path(r).filename().string();
        SCOPED_TRACE("kest merge" + given);
        const std::vector<TargetResult> merged = mergeReports(m.reports);
        std::vector<std::string> names;
        for (const TargetResult &t : merged) {
            names.push_back(t.name);
            EXPECT_EQ(t.cases.size(), 2u) << "every case of each report is kept";
        }
        EXPECT_EQ(names, m.names);
    }
}

// The shares of one exploring, from the reports of the tasks that ran them, are one
// target: their operations add up, each kind is one case that names every client that met
// it and fails when any of theirs did; targets of other runs stay as they were.
TEST_F(Reports, OfTheSharesOfOneRunAreOneTargetThatNamesTheClientsOfEachKind)
{
    const std::string one = put("share-1.json", {share(1, "node1", {"short-pwrite", "fstat-after-ftruncate?"})});
    const std::string two = put("share-2.json", {share(2, "node2", {"short-pwrite?", "fstat-after-ftruncate?"})});
    const std::string three = put("share-3.json", {share(3, "node3", {})});
    const std::string other = put("other.json", {everything("posc")});
    const std::vector<TargetResult> merged = mergeReports({one, two, other, three});
    ASSERT_EQ(merged.size(), 2u);
    const TargetResult &t = merged[0];
    EXPECT_EQ(t.name, "plain");
    EXPECT_EQ(merged[1].name, "posc");
    ASSERT_TRUE(t.explored);
    EXPECT_EQ(t.explored->operations, 600u);
    EXPECT_EQ(t.explored->sequences, 6u);
    ASSERT_EQ(t.explored->shares.size(), 3u);
    EXPECT_EQ(t.explored->shares[2].host, "node3");
    EXPECT_EQ(t.seconds, 3) << "the shares ran at once";
    ASSERT_EQ(t.cases.size(), 3u);
    EXPECT_EQ(t.cases[0].name, "explored");
    EXPECT_EQ(t.cases[0].verdict, Verdict::Pass);
    EXPECT_NE(t.cases[0].what.find("600 operations in 6 sequences by 3 of 3 clients, seed 5"), std::string::npos)
        << t.cases[0].what;
    const struct {
        std::string kind;
        Verdict verdict;
        std::vector<std::string> metBy;
    } kinds[] = {
        {"short-pwrite", Verdict::Fail, {"met by client 1/3 on node1", "met by client 2/3 on node2"}},
        {"fstat-after-ftruncate", Verdict::XFail, {"met by client 1/3 on node1", "met by client 2/3 on node2"}},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        const CaseResult &c = t.cases[i + 1];
        SCOPED_TRACE(kinds[i].kind);
        EXPECT_EQ(c.name, kinds[i].kind);
        EXPECT_EQ(c.verdict, kinds[i].verdict) << "the worst of the clients' verdicts";
        std::vector<std::string> metBy;
        for (const std::string &r : c.reasons)
            if (r.rfind("met by ", 0) == 0) metBy.push_back(r);
        EXPECT_EQ(metBy, kinds[i].metBy);
    }
    // The text report tells the clients of a known kind on its line.
    TargetResult alone = merged[0];
    alone.name = ""; // as the shares of a run on one target name it
    const std::string text = makeWriter("text")->document({alone});
    EXPECT_NE(text.find("\nXFAIL fstat-after-ftruncate: "), std::string::npos) << text;
    EXPECT_NE(text.find("; met by client 1/3 on node1 and client 2/3 on node2\n"), std::string::npos) << text;
    // Joined once, the whole is read back as it was written, and joins no further.
    const std::string whole = put("whole.json", merged);
    EXPECT_EQ(makeWriter("json")->document(mergeReports({whole})), makeWriter("json")->document(merged));
}

// A share that did not report makes the whole a note that says which, not a pass.
TEST_F(Reports, OfSharesWithOneMissingSayWhich)
{
    const std::vector<TargetResult> merged =
        mergeReports({put("a.json", {share(1, "node1", {})}), put("b.json", {share(3, "node3", {})})});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].cases[0].verdict, Verdict::Note);
    EXPECT_EQ(merged[0].cases[0].note, "the share of client 2/3 is missing: what it explored is not in this report");
}

TEST_F(Reports, OfSharesThatAreNotOfOneRunAreRefused)
{
    TargetResult otherSeed = share(2, "node2", {});
    otherSeed.explored->seed = 6;
    const std::string one = put("one.json", {share(1, "node1", {})});
    try {
        mergeReports({one, put("again.json", {share(1, "node9", {})})});
        ADD_FAILURE() << "one client twice was joined";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "client 1/3 of plain comes twice: join each share once (the reports " + one +
                                             ", " + dir.path() + "/again.json)");
    }
    try {
        explore::joinShares({share(1, "node1", {}), otherSeed});
        ADD_FAILURE() << "two seeds were joined";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "the shares of plain come from two seeds, 5 and 6: join only the shares of one run");
    }
    // Shares of two seeds in reports are two runs: two targets, each named by its report.
    const std::vector<TargetResult> two = mergeReports({one, put("six.json", {otherSeed})});
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].name, "one/plain");
    EXPECT_EQ(two[1].name, "six/plain");
}

TEST_F(Reports, ThatAreNoneAreRefusedInOneLine)
{
    const std::string bad = dir.path() + "/bad.json";
    std::ofstream(bad) << "{\"kest_version\": \"" KEST_VERSION "\", \"cases\": [{\"name\": \"x\"}]}";
    const struct {
        std::string path, says;
    } refused[] = {
        {dir.path() + "/missing.json", "cannot read the report " + dir.path() + "/missing.json"},
        {dir.path(), "the report " + dir.path() + " is a directory; name a kest --json report"},
        {"/dev/null", "the report /dev/null is not a regular file; name a kest --json report"},
        {bad, "the report " + bad + " is not a kest --json report: case 1 has no verdict"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.path);
        try {
            mergeReports({put("fine.json", {everything("")}), r.path});
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), r.says);
        }
    }
}

} // namespace
} // namespace kest::test
