// kest merge's side that needs no run: a JSON report read back whole, and the targets of
// several reports named so that each has a name of its own.
#include "harness.hh"
#include "cli/merge.hh"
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
        {everything("")}, {everything("plain"), everything("posc"), notRun}};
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
