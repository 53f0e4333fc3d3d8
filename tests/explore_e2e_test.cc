// kest explore end to end, on the configurations kest starts itself: what each one's
// random sequences find, with fixed seeds and operation budgets (not time budgets, so
// that what a run finds does not depend on the machine's speed); the reproducers it
// saves and replays; the same seed giving the same findings; its reports; a run stopped
// by Ctrl-C. Each test starts its configuration through kest, no shared server.
#include "harness.hh"
#include "services/service.hh"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace kest::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A case of a report: its verdict, first reason (the finding's detail) and, for a
// finding, the operations of its reproducer and where it was saved.
struct Found {
    std::string verdict, detail, saved;
    std::string where; // "found after N operations (seed S, sequence K)"
    std::vector<std::string> ops;
};
// target ("" for a run of one) -> case name -> case
using Report = std::map<std::string, std::map<std::string, Found>>;

// Reads a JSON report of one target or several: one tab-separated line per fact.
const char *reportScript = R"(
import json, re, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
targets = d["targets"] if "targets" in d else [dict(d, name="")]
for t in targets:
    for c in t["cases"]:
        key = t["name"] + "\t" + c["name"]
        print("CASE\t" + key + "\t" + c["verdict"] + "\t" + (c["reasons"][0] if c["reasons"] else ""))
        for r in c["reasons"]:
            if r.startswith("found after "): print("AFTER\t" + key + "\t" + r)
            m = re.match(r"shortest reproducer, .*, saved as (.*):$", r)
            if m: print("SAVED\t" + key + "\t" + m.group(1))
            m = re.match(r"^ +\d+\. (.*)$", r)
            if m: print("OP\t" + key + "\t" + m.group(1))
)";

Report readReport(const std::string &json)
{
    Command python;
    python.program = findInPath("python3");
    python.args = {"python3", "-c", reportScript, json};
    python.env = environmentWith({});
    Outcome o = kest::run(python, 60s);
    EXPECT_EQ(o.status, 0) << o.err << slurp(json).substr(0, 2000);
    Report report;
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        f.resize(5);
        Found &c = report[f[1]][f[2]];
        if (f[0] == "CASE") c.verdict = f[3], c.detail = f[4];
        else if (f[0] == "SAVED") c.saved = f[3];
        else if (f[0] == "AFTER") c.where = f[3];
        else if (f[0] == "OP") c.ops.push_back(f[3]);
    }
    return report;
}

// A kest explore run with a JSON report, its reproducers saved in a private folder;
// `strict`, every finding a failure, known or not (what the tests of finding look at).
struct Explored {
    Outcome outcome;
    Report report;
    TempDir dir{"kest-explore-test"};

    explicit Explored(const std::vector<std::string> &args, bool strict = true, std::chrono::seconds limit = 280s,
                      const std::vector<std::string> &env = {})
    {
        const std::string json = dir.path() + "/report.json";
        Command cmd;
        cmd.program = kestProgram();
        cmd.args = {"kest", "explore", "--json", "--reproducers", dir.path()};
        if (strict) cmd.args.push_back("--strict");
        cmd.args.insert(cmd.args.end(), args.begin(), args.end());
        cmd.env = environmentWith(env);
        cmd.stdoutPath = json;
        outcome = kestOutcome(kest::run(cmd, limit));
        report = readReport(json);
    }
    // The findings of `target`: its failed cases.
    std::map<std::string, Found> findings(const std::string &target = "") const
    {
        std::map<std::string, Found> found;
        auto it = report.find(target);
        if (it == report.end()) return found;
        for (const auto &[name, c] : it->second)
            if (c.verdict == "FAIL") found.emplace(name, c);
        return found;
    }
};

std::string shown(const std::vector<std::string> &ops)
{
    std::string text;
    for (std::size_t i = 0; i < ops.size(); ++i) text += "  " + std::to_string(i + 1) + ". " + ops[i] + "\n";
    return text;
}

// The operations of a saved reproducer: its lines but the comments.
std::vector<std::string> savedOps(const std::string &path)
{
    std::vector<std::string> ops;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') ops.push_back(line);
    return ops;
}

std::string kindsOf(const std::map<std::string, Found> &found)
{
    std::string kinds;
    for (const auto &[kind, f] : found) kinds += (kinds.empty() ? "" : ", ") + kind;
    return kinds.empty() ? "nothing" : kinds;
}

// `kind` was found, its reproducer has at most `most` operations and was saved, as
// reported, in the run's folder.
void expectFinding(const Explored &run, const std::string &target, const std::string &kind, std::size_t most)
{
    const auto found = run.findings(target);
    auto it = found.find(kind);
    ASSERT_NE(it, found.end()) << target << ": no " << kind << "; found " << kindsOf(found);
    const Found &f = it->second;
    EXPECT_FALSE(f.ops.empty()) << target << "/" << kind;
    EXPECT_LE(f.ops.size(), most) << target << "/" << kind << ":\n" << shown(f.ops);
    EXPECT_EQ(fs::path(f.saved).parent_path(), fs::path(run.dir.path())) << f.saved;
    EXPECT_EQ(savedOps(f.saved), f.ops) << f.saved;
    EXPECT_EQ(f.where.rfind("found after ", 0), 0u) << target << "/" << kind;
}

// Whether `ops` holds an operation containing `first`, and later one containing `then`.
bool inOrder(const std::vector<std::string> &ops, const std::string &first, const std::string &then)
{
    auto has = [](const std::string &text) {
        return [&text](const std::string &op) { return op.find(text) != std::string::npos; };
    };
    auto at = std::find_if(ops.begin(), ops.end(), has(first));
    return at != ops.end() && std::any_of(at + 1, ops.end(), has(then));
}

// ---- what each configuration's sequences find --------------------------------------------

// Every configuration misses the size an ftruncate set, on the same descriptor (the POSIX
// layer answers fstat from what it knew at open); every column of the matrix has every
// kind any of them found.
TEST(KestExploreMatrix, EveryConfigurationFindsFstatAfterFtruncate)
{
    // Ten services start side by side beside the other tests: one that could not start on
    // a busy machine (kest says why) is no finding of this test's, and the run is made once
    // more; one that cannot start twice fails it.
    std::optional<Explored> first;
    first.emplace(std::vector<std::string>{"--matrix", "--seed", "1", "--ops", "150"});
    const std::string firstErr = first->outcome.err;
    if (first->report.size() != serviceKinds().size())
        first.emplace(std::vector<std::string>{"--matrix", "--seed", "1", "--ops", "150"});
    Explored &run = *first;
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 1) << run.outcome.err;
    ASSERT_EQ(run.report.size(), serviceKinds().size()) << run.outcome.err << "\nthe run before:\n" << firstErr;
    auto names = [](const std::map<std::string, Found> &cases) {
        std::set<std::string> n;
        for (const auto &c : cases) n.insert(c.first);
        return n;
    };
    std::set<std::string> kinds; // found anywhere
    for (const auto &[target, cases] : run.report)
        for (const auto &[kind, c] : cases)
            if (c.verdict != "PASS") kinds.insert(kind);
    for (const ServiceKind &kind : serviceKinds()) {
        SCOPED_TRACE(kind.name);
        const auto &cases = run.report[kind.name];
        // A column has the kinds found anywhere that its operations reached (the cache
        // refuses every write, HTTP every truncation), and nothing else.
        for (const std::string &k : names(cases)) EXPECT_TRUE(k == "explored" || kinds.count(k)) << k;
        EXPECT_EQ(cases.at("explored").verdict, "PASS");
        // At most six: a reproducer keeps what the finding saw, and may keep the create and
        // close that let the other door open the file.
        expectFinding(run, kind.name, "fstat-after-ftruncate", 6);
        const std::vector<std::string> &ops = run.report[kind.name]["fstat-after-ftruncate"].ops;
        EXPECT_TRUE(inOrder(ops, "ftruncate ", "fstat")) << shown(ops);
    }
}

// Through HTTP no write into an existing file, no truncation; and an fsync that never
// returns, cut at the call limit.
TEST(KestExplore, HttpRefusesWritesAndTruncationAndHangsInFsync)
{
    Explored run({"--config", "http", "--seed", "3", "--ops", "40", "--timeout", roomySeconds(2)});
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 1) << run.outcome.err;
    for (const char *kind : {"refused-ftruncate", "refused-pwrite", "hung-fsync"}) expectFinding(run, "", kind, 5);
    auto found = run.findings();
    const std::vector<std::string> &write = found["refused-pwrite"].ops;
    EXPECT_TRUE(inOrder(write, "open rw", "pwrite ")) << "a write into an existing file opened rw:\n" << shown(write);
    EXPECT_EQ(found["hung-fsync"].ops.back(), "fsync") << shown(found["hung-fsync"].ops);
    EXPECT_EQ(found["hung-fsync"].detail, "Fsync did not return within " + roomySeconds(2) + " s");
    EXPECT_TRUE(inOrder(found["refused-ftruncate"].ops, "open", "ftruncate ")) << shown(found["refused-ftruncate"].ops);
}

// The kinds of `found` that begin with `prefix`.
std::vector<std::string> named(const std::map<std::string, Found> &found, const std::string &prefix)
{
    std::vector<std::string> kinds;
    for (const auto &[kind, f] : found)
        if (kind.rfind(prefix, 0) == 0) kinds.push_back(kind);
    return kinds;
}

// A cache takes no write, and serves what it cached after the origin's file changed
// through the other door: its old bytes to a read, or its old size to a stat. Which of
// them a run meets depends on when the cache fetched the file and when it let the
// origin's file go, and on a busy machine a run can meet neither: a run that did not is
// followed by one from another seed, up to five.
TEST(KestExplore, XcacheRefusesWriteOpensAndServesStaleData)
{
    // The stale kinds a run found, and the call that met each.
    auto stale = [](const Explored &r) {
        std::vector<std::pair<std::string, std::string>> kinds;
        for (const char *call : {"pread", "stat"})
            for (const char *maker : {"pwrite", "create", "ftruncate"})
                for (const std::string &kind : named(r.findings(), std::string(call) + "-after-" + maker + "-door"))
                    kinds.emplace_back(kind, std::string(call) + " ");
        return kinds;
    };
    std::unique_ptr<Explored> tried;
    for (const char *seed : {"4", "7", "11", "13", "17"}) {
        tried = std::make_unique<Explored>(
            std::vector<std::string>{"--config", "xcache", "--seed", seed, "--ops", "400", "--timeout", roomySeconds(2)});
        if (!stale(*tried).empty()) break;
    }
    const Explored &run = *tried;
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 1) << run.outcome.err;
    const auto found = run.findings();
    // The first operation of every sequence creates the file: refused at once.
    expectFinding(run, "", "refused-open-create", 1);
    EXPECT_FALSE(named(found, "refused-open-read-write").empty()) << "an existing file opened rw is refused too; found "
                                                           << kindsOf(found);
    ASSERT_FALSE(stale(run).empty()) << "nothing stale from five seeds; found " << kindsOf(found);
    // The shrinking of these replays on a cache whose fetches take their own time: a
    // replay now and then misses the stale data, and the reproducer keeps more (up to
    // 18 operations seen on a busy machine, and 50 under the sanitizers on a loaded one,
    // from sequences of 40 and more on files of up to eight sequences).
    for (const auto &[kind, call] : stale(run)) {
        expectFinding(run, "", kind, 80);
        EXPECT_TRUE(inOrder(found.at(kind).ops, "door: ", call)) << shown(found.at(kind).ops);
    }
}

// Persist-on-close drops the file of a writer that never closed it.
TEST(KestExplore, PoscLosesAKilledWritersFile)
{
    Explored run({"--config", "posc", "--seed", "7", "--ops", "450"});
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 1) << run.outcome.err;
    expectFinding(run, "", "killed-writer", 4);
    const std::vector<std::string> ops = run.findings()["killed-writer"].ops;
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back(), "kill") << shown(ops);
    EXPECT_EQ(ops.front(), "open create") << "the file the writer made is part of it:\n" << shown(ops);
}

// A plain data server, explored longer: only what xrootd's own file locking and the POSIX
// layer's cached size explain, each a known deviation of its profile, so the run passes.
TEST(KestExplore, PlainFindsOnlyLockingAndTheCachedSizeAllKnown)
{
    const std::vector<std::string> seeds = KEST_SANITIZER_BUILD ? std::vector<std::string>{"1"}
                                                                : std::vector<std::string>{"1", "2", "3"};
    for (const std::string &seed : seeds) {
        SCOPED_TRACE("seed " + seed);
        Explored run({"--config", "plain", "--seed", seed, "--ops", exploreOps(1500, 300)}, false);
        ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
        EXPECT_EQ(run.outcome.status, 0) << run.outcome.err;
        EXPECT_EQ(run.report[""]["explored"].verdict, "PASS") << run.report[""]["explored"].detail;
        std::size_t known = 0;
        for (const auto &[kind, f] : run.report[""]) {
            if (kind == "explored") continue;
            EXPECT_EQ(f.verdict, "XFAIL") << "a finding no profile knows: " << kind << ": " << f.detail << "\n"
                                          << shown(f.ops);
            known += f.verdict == "XFAIL" ? 1 : 0;
        }
        EXPECT_GE(known, 2u) << "at least the cached size and the locking";
    }
}

// Every write garbled on its way (the call tracer's fault): the findings name what the
// write broke, and none is a killed writer's, since the same sequence without its kill
// shows the fault too.
TEST(KestExplore, AGarbledWriteIsNamedByWhatItBrokeNeverByAKill)
{
    Explored run({"--config", "plain", "--seed", "1", "--ops", "300"}, true, 280s, {"KEST_FAULTS=Pwrite=flip"});
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 1) << run.outcome.err;
    const auto found = run.findings();
    EXPECT_TRUE(found.count("pread-after-pwrite") || found.count("read-back-after-pwrite")) << kindsOf(found);
    EXPECT_EQ(found.count("killed-writer"), 0u) << shown(found.count("killed-writer") ? found.at("killed-writer").ops
                                                                                            : std::vector<std::string>{});
}

// Clients that share a file, each writing its own part: a garbled write is what the
// others read after its writer's close, a finding of two clients that shrinks to a few
// steps of both, is saved as their round and replays with the fault, and passes without.
TEST(KestExploreClients, FindWhatOnlyAnotherClientsViewShowsAndReplayIt)
{
    Explored run({"--config", "plain", "--clients", "2", "--seed", "3", "--ops", "200"}, true, 280s,
                 {"KEST_FAULTS=Pwrite=flip"});
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 1) << run.outcome.err;
    const auto found = run.findings();
    auto it = found.find("shared-pread-after-close");
    if (it == found.end()) it = found.find("shared-read-back-after-close");
    ASSERT_NE(it, found.end()) << kindsOf(found);
    const Found &f = it->second;
    EXPECT_LE(f.ops.size(), 8u) << shown(f.ops);
    std::set<std::string> clients;
    for (const std::string &op : f.ops) clients.insert(op.substr(0, op.find(':')));
    EXPECT_EQ(clients, (std::set<std::string>{"client 1", "client 2"})) << shown(f.ops);
    std::vector<std::string> saved = savedOps(f.saved);
    ASSERT_FALSE(saved.empty()) << f.saved;
    EXPECT_EQ(saved.front().rfind("shared 2 clients, ", 0), 0u) << saved.front();
    EXPECT_EQ(std::vector<std::string>(saved.begin() + 1, saved.end()), f.ops) << f.saved;

    Explored again({"--replay", f.saved}, true, 120s, {"KEST_FAULTS=Pwrite=flip"});
    EXPECT_EQ(again.outcome.status, 1) << again.outcome.err;
    EXPECT_EQ(again.report[""][it->first].verdict, "FAIL");
    Explored healthy({"--replay", f.saved}, true, 120s);
    EXPECT_EQ(healthy.outcome.status, 0) << healthy.outcome.err;
    EXPECT_EQ(healthy.report[""][it->first].verdict, "PASS");
}

// On a healthy server, three clients at once find nothing beyond what is known of it, on
// their own files or on the files they share, and the report tells each client's share.
TEST(KestExploreClients, OnAHealthyServerFindNothingUnknownAndTellEachShare)
{
    Explored run({"--config", "plain", "--clients", "3", "--seed", "1", "--ops", "150"}, false);
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 0) << run.outcome.err;
    EXPECT_EQ(kindsOf(run.findings()), "nothing");
    const std::string json = slurp(run.dir.path() + "/report.json");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(json, m, std::regex(R"("operations": (\d+), "sequences")"))) << json.substr(0, 2000);
    EXPECT_EQ(m[1], "450") << "each client runs the operations asked for";
    ASSERT_TRUE(std::regex_search(json, m, std::regex(R"("shared_rounds": (\d+))"))) << json.substr(0, 2000);
    EXPECT_GT(std::stoi(m[1]), 0);
    for (const char *client : {"1", "2", "3"})
        EXPECT_NE(json.find(std::string("{\"client\": ") + client + ", \"clients\": 3, \"host\": "), std::string::npos)
            << client;
}

// A service that garbles writes only once a megabyte has passed through its client: one
// driver serves every sequence, as an application keeps one client, and files live on
// over several sequences with writes of up to megabytes, so the fault is met early and
// shrinks to a few operations.
TEST(KestExplore, AFaultOnlyAfterAMegabyteIsFoundByTheLongLivedClient)
{
    Explored run({"--config", "plain", "--seed", "1", "--ops", "300"}, true, 280s,
                 {"KEST_FAULTS=Pwrite=flip/bytes=1048576"});
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 1) << run.outcome.err;
    const auto found = run.findings();
    const auto wrongBytes = std::find_if(found.begin(), found.end(), [](const auto &f) {
        return f.first.rfind("pread-after-pwrite", 0) == 0 || f.first.rfind("read-back-after-pwrite", 0) == 0;
    });
    ASSERT_NE(wrongBytes, found.end()) << kindsOf(found);
    EXPECT_LE(wrongBytes->second.ops.size(), 8u) << shown(wrongBytes->second.ops);
    EXPECT_TRUE(inOrder(wrongBytes->second.ops, "open", "pwrite ")) << shown(wrongBytes->second.ops);
}

// A read after a cut on the same open file: every result is right, but xrootd's sendfile
// failed and it dropped the client, which quietly read again. Only the server's log shows
// it, and the replays of the shrinking are judged on theirs.
TEST(KestExplore, AReadAfterACutThatTheServerFailedUnseenIsAFindingOfItsLog)
{
    Explored run({"--config", "plain", "--seed", "13", "--ops", "150"});
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    expectFinding(run, "", "server-sendfile-failure", 8);
    const Found f = run.findings()["server-sendfile-failure"];
    EXPECT_TRUE(inOrder(f.ops, "ftruncate ", "pread ")) << shown(f.ops);
    EXPECT_EQ(f.detail.rfind("the server's xrootd logged ", 0), 0u) << f.detail;
    EXPECT_NE(f.detail.find("Unable to send file to"), std::string::npos) << f.detail;

    Outcome replay = runKest({"explore", "--strict", "--replay", f.saved});
    ASSERT_EQ(replay.end, Outcome::End::Exited) << describe(replay);
    EXPECT_EQ(replay.status, 1) << replay.out << replay.err;
    EXPECT_NE(replay.out.find("\nFAIL server-sendfile-failure\n"), std::string::npos) << replay.out;
    EXPECT_NE(replay.out.find("reason:           still fails, as when it was saved\n"), std::string::npos) << replay.out;
}

// Other clients of the service, logging in under names that read like errors ("error",
// "failed", "denied") while the sequences run: what the server logs of them is no
// sequence's, and no finding.
TEST(KestExplore, OtherClientsOfTheServiceMakeNoFinding)
{
    TempDir tmp("kest-explore-others");
    fs::permissions(tmp.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    TempDir dir("kest-explore-others-report");
    const std::string json = dir.path() + "/report.json";
    Command cmd;
    cmd.program = kestProgram();
    cmd.args = {"kest", "explore", "--json", "--reproducers", dir.path(), "--config", "plain", "--seed", "1",
                "--ops", "150"};
    cmd.env = environmentWith({"TMPDIR=" + tmp.path()});
    cmd.stdoutPath = json;
    Process kest(cmd);

    // The port of the server kest started, from its configuration file.
    std::string port;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30 * slowness);
    while (port.empty() && !kest.ended() && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (const auto &e : fs::recursive_directory_iterator(tmp.path(), ec))
            if (e.path().filename() == "xrootd.cfg") {
                std::smatch m;
                const std::string text = slurp(e.path());
                if (std::regex_search(text, m, std::regex(R"((^|\n)xrd\.port ([0-9]+)\n)"))) port = m[2];
            }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(port.empty()) << "no server configuration in " << tmp.path();
    int logins = 0;
    const char *users[] = {"error", "failed", "denied"};
    while (!kest.ended()) {
        Command other;
        other.program = findInPath("xrdfs");
        other.args = {"xrdfs", std::string("root://") + users[logins % 3] + "@127.0.0.1:" + port, "ls", "/"};
        other.env = environmentWith({"XRD_CONNECTIONRETRY=1"});
        if (kest::run(other, 10s).status == 0) ++logins;
        std::this_thread::sleep_for(100ms);
    }
    Outcome o = kestOutcome(kest.wait(std::chrono::seconds(280)));
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_GT(logins, 0) << "no other client reached the server";
    EXPECT_EQ(o.status, 0) << o.err << slurp(json).substr(0, 4000);
    Report report = readReport(json);
    for (const auto &[kind, f] : report[""])
        EXPECT_TRUE(kind == "explored" || kind == "server-sendfile-failure" || kind.rfind("server-", 0) != 0)
            << kind << ": " << f.detail;
}

// ---- reproducers, replayed ----------------------------------------------------------------

TEST(KestExplore, ASavedReproducerStillFailsAndACleanSequencePasses)
{
    Explored run({"--config", "plain", "--seed", "7", "--ops", "30"});
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    const std::string saved = run.findings()["fstat-after-ftruncate"].saved;
    ASSERT_TRUE(fs::exists(saved)) << "no reproducer of fstat-after-ftruncate saved: " << saved;

    Outcome replay = runKest({"explore", "--strict", "--replay", saved});
    ASSERT_EQ(replay.end, Outcome::End::Exited) << describe(replay);
    EXPECT_EQ(replay.status, 1) << replay.out << replay.err;
    EXPECT_NE(replay.out.find("\nFAIL fstat-after-ftruncate\n"), std::string::npos) << replay.out;
    EXPECT_NE(replay.out.find("reason:           still fails, as when it was saved\n"), std::string::npos) << replay.out;
    EXPECT_NE(replay.out.find("replayed from " + saved + ":"), std::string::npos) << replay.out;
    // Without --strict, a kind its profile knows: a known deviation, and the replay passes.
    Outcome known = runKest({"explore", "--replay", saved});
    EXPECT_EQ(known.status, 0) << known.out << known.err;
    EXPECT_NE(known.out.find("\nXFAIL fstat-after-ftruncate: Fstat on an open file keeps the size from before Ftruncate"),
              std::string::npos)
        << known.out;

    const std::string clean = run.dir.path() + "/clean.kest";
    std::ofstream(clean) << "# written by hand\nopen create\npwrite 100 @ 0\nclose\nopen ro\npread 100 @ 0\nclose\n";
    Outcome passes = runKest({"explore", "--replay", clean});
    ASSERT_EQ(passes.end, Outcome::End::Exited) << describe(passes);
    EXPECT_EQ(passes.status, 0) << passes.out << passes.err;
    EXPECT_NE(passes.out.find("\nreplay  kestexplore  PASS "), std::string::npos) << passes.out;
}

TEST(KestExplore, ABadReproducerIsAUsageErrorNamingItsLine)
{
    TempDir dir("kest-explore-bad");
    const struct {
        const char *text;
        const char *says;
    } bad[] = {
        {"open create\nfrobnicate\n", ", line 2: no operation named 'frobnicate'"},
        {"open create\nkill\nclose\n", ", operation 2 (kill) cannot come there"},
        {"# nothing\n", " holds no operation"},
    };
    for (const auto &b : bad) {
        const std::string file = dir.path() + "/bad.kest";
        std::ofstream(file, std::ios::trunc) << b.text;
        Outcome o = runKest({"explore", "--replay", file});
        ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
        EXPECT_EQ(o.status, 2) << b.text;
        EXPECT_EQ(o.err, "kest: " + file + b.says + "\n") << b.text;
        EXPECT_EQ(o.out, "") << b.text;
    }
}

// ---- the same seed, the same findings -------------------------------------------------------

// Each kind met at the same operation of the same sequence, and shrunk alike.

TEST(KestExplore, TheSameSeedFindsTheSameKindsWithTheSameReproducers)
{
    std::map<std::string, std::vector<std::string>> first;
    for (int round = 0; round < 2; ++round) {
        Explored run({"--config", "plain", "--seed", "2", "--ops", exploreOps(800, 200)});
        ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
        std::map<std::string, std::vector<std::string>> found;
        for (const auto &[kind, f] : run.findings()) {
            found[kind] = f.ops;
            found[kind].push_back(f.where);
        }
        EXPECT_GE(found.size(), 2u);
        if (round == 0) first = found;
        else EXPECT_EQ(found, first);
    }
}

// ---- usage and reports ------------------------------------------------------------------------

TEST(KestExplore, OptionsOfTheOtherModeAreUsageErrors)
{
    const struct {
        std::vector<std::string> args;
        const char *says;
    } usage[] = {
        {{"--ops", "5"}, "kest: --ops goes with kest explore\n"},
        {{"--seed", "5"}, "kest: --seed goes with kest explore\n"},
        {{"explore", "--only", "kesthead"}, "kest: --only does not go with kest explore\n"},
        // Given at all, even with the value it would have anyway.
        {{"--reproducers", "."}, "kest: --reproducers goes with kest explore\n"},
        {{"explore", "--repeat", "1"}, "kest: --repeat does not go with kest explore\n"},
    };
    for (const auto &u : usage) {
        Outcome o = runKest(u.args);
        ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
        EXPECT_EQ(o.status, 2) << o.out;
        EXPECT_NE(o.err.find(u.says), std::string::npos) << o.err;
    }
}

// What --replay, --reproducers and --seed cannot use is refused at once, before any
// service starts, in one line that quotes the path escaped: a device or a pipe is never
// read or waited on, a file is no folder to save in, a seed has at most 18 digits.
TEST(KestExplore, UnusableFilesFoldersAndSeedsAreRefusedAtOnce)
{
    TempDir dir("kest-explore-refused");
    const std::string fifo = dir.path() + "/pipe.kest", file = dir.path() + "/a-file";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(file) << "not a folder\n";
    const struct {
        std::vector<std::string> args;
        std::string says;
    } refused[] = {
        {{"--replay", "/dev/zero"}, "kest: the reproducer /dev/zero is not a regular file"},
        {{"--replay", fifo}, "kest: the reproducer " + fifo + " is not a regular file"},
        {{"--replay", dir.path() + "/\x1b[2Jgone.kest"},
         "kest: cannot read the reproducer " + dir.path() + "/\\x1B[2Jgone.kest: No such file or directory"},
        {{"--reproducers", file}, "kest: cannot save reproducers in " + file + ": Not a directory"},
        {{"--reproducers", dir.path() + "/\x1b[2Jgone"},
         "kest: cannot save reproducers in " + dir.path() + "/\\x1B[2Jgone: No such file or directory"},
        {{"--seed", "9999999999999999999"}, "kest: --seed takes a whole number from 0 to 999999999999999999"},
        {{"--client", "2/3"}, "kest: --client needs --seed: every share of a run explores from the same seed"},
        {{"--client", "4/3", "--seed", "1"}, "kest: --client takes K/N, client K of N"},
        {{"--client", "0/3", "--seed", "1"}, "kest: --client takes K/N, client K of N"},
        {{"--client", "2", "--seed", "1"}, "kest: --client takes K/N, client K of N"},
        {{"--client", "1/2", "--clients", "2", "--seed", "1"}, "kest: --client and --clients exclude each other"},
        {{"--clients", "65"}, "kest: --clients takes a number of clients from 1 to 64"},
        {{"--clients", "2", "--replay", file}, "kest: --replay runs one saved sequence: --ops, --time, --seed, --client"},
    };
    for (const auto &r : refused) {
        std::vector<std::string> args = {"explore"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        Outcome o = runKest(args, {}, 30s);
        ASSERT_EQ(o.end, Outcome::End::Exited) << r.says << ": " << describe(o);
        EXPECT_EQ(o.status, 2) << r.says;
        EXPECT_EQ(o.err.rfind(r.says, 0), 0u) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << "no raw escape: " << o.err;
    }
}

TEST(KestExplore, TapAndJunitReportsParseAndNameTheKinds)
{
    TempDir dir("kest-explore-reports");
    const std::vector<std::string> run = {"explore", "--seed", "3", "--ops", "60", "--reproducers", dir.path()};
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), run.begin(), run.end());
        Outcome o = runKest(extra);
        EXPECT_EQ(o.status, 0) << "every kind found is known on plain: " << o.err;
        return o.out;
    };
    const std::string tap = dir.path() + "/explore.tap";
    std::ofstream(tap) << with({"--tap"});
    Command prove;
    prove.program = findInPath("prove");
    ASSERT_FALSE(prove.program.empty()) << "prove is not installed (Debian package perl)";
    prove.args = {"prove", "--exec", "cat", tap};
    prove.env = environmentWith({});
    Outcome p = kest::run(prove, 30s);
    EXPECT_EQ(p.status, 0) << "the findings are known deviations: " << p.out << p.err;
    EXPECT_EQ(p.out.find("Parse errors"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("Result: PASS"), std::string::npos) << p.out;
    const std::string tapText = slurp(tap);
    EXPECT_NE(tapText.find("\nok 1 - explored\n"), std::string::npos) << tapText;
    EXPECT_NE(tapText.find(" - fstat-after-ftruncate # TODO known: Fstat on an open file keeps"), std::string::npos)
        << tapText;

    const std::string junit = dir.path() + "/explore.xml";
    std::ofstream(junit) << with({"--junit", "-"});
    Command lint;
    lint.program = findInPath("xmllint");
    ASSERT_FALSE(lint.program.empty()) << "xmllint is not installed (Debian package libxml2-utils)";
    lint.args = {"xmllint", "--noout", "--schema", std::string(KEST_TEST_DATA_DIR) + "/junit-10.xsd", junit};
    lint.env = environmentWith({});
    Outcome l = kest::run(lint, 30s);
    EXPECT_EQ(l.status, 0) << l.err;
    const std::string xml = slurp(junit);
    EXPECT_NE(xml.find("name=\"fstat-after-ftruncate\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("tests=\"4\" failures=\"0\" errors=\"0\" skipped=\"3\""), std::string::npos) << xml;
}

// ---- stopped by Ctrl-C ----------------------------------------------------------------------

TEST(KestExplore, CtrlCStopsTheDriverAndLeavesNoFolder)
{
    TempDir tmp("kest-explore-interrupt");
    fs::permissions(tmp.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    TempDir saved("kest-explore-interrupt-saved");
    Command cmd;
    cmd.program = kestProgram();
    cmd.args = {"kest", "explore", "--time", "60", "--seed", "1", "--reproducers", saved.path()};
    cmd.env = environmentWith({"TMPDIR=" + tmp.path()});
    Process kest(cmd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30 * slowness);
    std::vector<pid_t> drivers;
    while ((drivers = childrenOf(kest.pid(), "kestexplore")).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(drivers.empty()) << "the run reached the driver";

    ::kill(kest.pid(), SIGINT);
    Outcome o = kestOutcome(kest.wait(std::chrono::seconds(30 * slowness)));
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 130) << o.err;
    EXPECT_NE(o.err.rfind("kest: interrupted; "), std::string::npos) << o.err;
    for (pid_t pid : drivers) EXPECT_NE(::kill(pid, 0), 0) << "the driver " << pid << " is left";
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "no temporary folder is left";
    EXPECT_FALSE(anyProcessMentions(tmp.path())) << "no server process is left";
}

} // namespace
} // namespace kest::test
