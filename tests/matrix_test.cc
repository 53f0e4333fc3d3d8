// The configurations operators deploy, each a kind of service kest starts itself: each
// comes up with its feature live, the matrix of them all shows what this XRootD does,
// and one that cannot start or that dies leaves the others be.
#include "harness.hh"
#include "cases/cases.hh"
#include "cases/profile.hh"
#include "services/service.hh"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace kest::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- each configuration comes up, with what makes it what it is -------------------------

// A kind of service started here, stopped and gone when the test ends.
class Started {
public:
    explicit Started(const std::string &kind) : service_(makeService({kind, std::nullopt, ""}))
    {
        auto began = std::chrono::steady_clock::now();
        service_->start();
        bringUp = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    ~Started() { service_->stop(); }
    Service &operator*() { return *service_; }
    Service *operator->() { return service_.get(); }
    double bringUp = 0;

private:
    std::unique_ptr<Service> service_;
};

// A probe run on a service, with what its client needs (or without it).
ProbeRun probeOn(Service &service, const std::string &probe, const std::string &file, bool withCredentials = true)
{
    ProbeOptions options;
    if (withCredentials) options.env = service.clientEnvironment();
    for (const std::string &variable : service.clientEnvironment()) // without: set, but to nothing usable
        if (!withCredentials) options.env.push_back(variable.substr(0, variable.find('=') + 1) + "/nonexistent");
    return runProbe(probe, {service.baseUrl() + file}, options);
}

int statusOf(const ProbeRun &run) { return run.outcome.end == Outcome::End::Exited ? run.outcome.status : -1; }

// The local folder of a service's server, from its log's path (FOLDER/log/NAME/xrootd.log).
std::string folderOf(Service &service) { return fs::path(service.daemons().log).parent_path().parent_path().parent_path(); }

using Check = void (*)(Service &);

struct Configuration {
    const char *kind;
    Check check; // what shows the configuration's feature is live
};

const Configuration configurations[] = {
    {"posc",
     [](Service &s) {
         // A writer that dies leaves no file; one that ends normally keeps it.
         ProbeRun killed = probeOn(s, "kestkill", "abandoned");
         EXPECT_EQ(killed.outcome.end, Outcome::End::Signaled) << describe(killed.outcome);
         EXPECT_FALSE(remoteSize(s.checkBaseUrl() + "abandoned").has_value()) << "the dead writer's file was kept";
         EXPECT_EQ(statusOf(probeOn(s, "kestcut", "kept")), 0);
         EXPECT_EQ(remoteSize(s.checkBaseUrl() + "kept"), std::optional<std::uint64_t>(10001024));
     }},
    {"proxy",
     [](Service &s) {
         // What goes through the proxy lands at its origin, another server.
         EXPECT_NE(s.baseUrl(), s.checkBaseUrl());
         EXPECT_EQ(s.daemons().dataServers.at("origin") + "/", s.checkBaseUrl());
         EXPECT_EQ(statusOf(probeOn(s, "kestcut", "through")), 0);
         EXPECT_EQ(remoteSize(s.checkBaseUrl() + "through"), std::optional<std::uint64_t>(10001024));
     }},
    {"xcache",
     [](Service &s) {
         // It serves what the origin holds and takes no write.
         writeRemote(s.checkBaseUrl() + "held", preparedBytes(5000));
         EXPECT_EQ(statusOf(probeOn(s, "kesthead", "held")), 0);
         EXPECT_EQ(statusOf(probeOn(s, "kestcut", "written")), 255);
     }},
    {"tls",
     [](Service &s) {
         // roots://, and a client that does not trust the run's authority gets nowhere.
         EXPECT_EQ(s.baseUrl().rfind("roots://", 0), 0u) << s.baseUrl();
         EXPECT_EQ(statusOf(probeOn(s, "kestcut", "secured")), 0);
         EXPECT_EQ(statusOf(probeOn(s, "kesthead", "secured")), 0);
         EXPECT_EQ(statusOf(probeOn(s, "kesthead", "secured", false)), 255);
     }},
    {"http",
     [](Service &s) {
         // http:// for the probes, the same files through root:// for kest.
         EXPECT_EQ(s.baseUrl().rfind("http://", 0), 0u) << s.baseUrl();
         EXPECT_EQ(s.checkBaseUrl().rfind("root://", 0), 0u) << s.checkBaseUrl();
         writeRemote(s.checkBaseUrl() + "served", preparedBytes(5000));
         EXPECT_EQ(statusOf(probeOn(s, "kesthead", "served")), 0);
     }},
    {"sss",
     [](Service &s) {
         // With the run's keytab every probe gets in; without it every one is refused.
         EXPECT_EQ(statusOf(probeOn(s, "kestcut", "shared")), 0);
         for (const std::string &probe : probeNames()) {
             ProbeRun refused = probeOn(s, probe, "shared", false);
             EXPECT_EQ(statusOf(refused), 255) << probe << ": " << describe(refused.outcome);
         }
         EXPECT_EQ(statusOf(probeOn(s, "kesthead", "shared")), 0);
     }},
    {"csi",
     [](Service &s) {
         // The integrity layer keeps a tag file of every file it stores.
         EXPECT_EQ(statusOf(probeOn(s, "kestcut", "tagged")), 0);
         std::error_code ec;
         EXPECT_GT(fs::file_size(folderOf(s) + "/data/.xrdt/tagged.xrdt", ec), 0u) << ec.message();
     }},
    {"tokens",
     [](Service &s) {
         // roots://; the run's token lets a probe read and write, one that only reads
         // lets it read, and none gets it nowhere; the token itself is never shown.
         EXPECT_EQ(s.baseUrl().rfind("roots://", 0), 0u) << s.baseUrl();
         std::string tokenFile, readOnlyFile;
         for (const std::string &setting : s.clientEnvironment())
             if (setting.rfind("BEARER_TOKEN_FILE=", 0) == 0) tokenFile = setting.substr(setting.find('=') + 1);
         for (const Case &c : s.ownCases())
             if (c.name == "kestpatch-read-only-token") readOnlyFile = c.env.at(0).substr(c.env.at(0).find('=') + 1);
         ASSERT_FALSE(tokenFile.empty() || readOnlyFile.empty()) << "no token file named";
         for (const std::string &file : {tokenFile, readOnlyFile})
             EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write) << file;
         const std::string token = slurp(tokenFile);
         ASSERT_GT(token.size(), 100u) << "the token file holds no token";

         ProbeRun written = probeOn(s, "kestcut", "granted");
         EXPECT_EQ(statusOf(written), 0) << describe(written.outcome);
         EXPECT_EQ(statusOf(probeOn(s, "kesthead", "granted")), 0);
         ProbeOptions readOnly, none;
         readOnly.env = withSettings(s.clientEnvironment(), {"BEARER_TOKEN_FILE=" + readOnlyFile});
         none.env = withSettings(s.clientEnvironment(), {"BEARER_TOKEN_FILE=" + tokenFile + ".gone"});
         EXPECT_EQ(statusOf(runProbe("kesthead", {s.baseUrl() + "granted"}, readOnly)), 0);
         ProbeRun refusedWrite = runProbe("kestpatch", {s.baseUrl() + "granted"}, readOnly);
         EXPECT_EQ(statusOf(refusedWrite), 255) << describe(refusedWrite.outcome);
         ProbeRun refusedRead = runProbe("kesthead", {s.baseUrl() + "granted"}, none);
         EXPECT_EQ(statusOf(refusedRead), 255) << describe(refusedRead.outcome);
         EXPECT_EQ(statusOf(probeOn(s, "kesthead", "granted", false)), 255);
         for (const std::string &shown : {describe(written.outcome), describe(refusedWrite.outcome),
                                          describe(refusedRead.outcome), s.description()})
             EXPECT_EQ(shown.find(token), std::string::npos) << "the token shown";
     }},
};

class ConfigurationBringUp : public ::testing::TestWithParam<Configuration> {};

TEST_P(ConfigurationBringUp, ComesUpWithItsFeatureLiveAndGoesWithoutTrace)
{
    std::vector<pid_t> pids;
    std::string folder;
    {
        Started service(GetParam().kind);
        pids = service->daemons().pids;
        folder = folderOf(*service);
        EXPECT_TRUE(fs::is_directory(folder));
        // A bound on a hang, not a speed test: a busy machine may be many times slower.
        EXPECT_LT(service.bringUp, 30.0 * slowness) << "bring-up of " << GetParam().kind;
        std::printf("[ bring-up ] %s: %.2f s\n", GetParam().kind, service.bringUp);
        GetParam().check(*service);
    }
    for (pid_t pid : pids) EXPECT_NE(kill(pid, 0), 0) << "a server process " << pid << " is left";
    EXPECT_FALSE(fs::exists(folder)) << folder << " is left";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConfigurationBringUp, ::testing::ValuesIn(configurations),
                         [](const auto &info) { return std::string(info.param.kind); });

// ---- the matrix of them all, as this XRootD (5.5.3, Debian 12) makes it -----------------

// A cell's verdict as the profiles kest ships say this XRootD makes it: a failure each
// profile names is a known deviation; a writer that never closed its file leaves a note
// elsewhere; every other case passes.
std::string expected(const std::string &kind, const Case &c)
{
    const Profile profile = shippedProfile(kind);
    if (const Expectation *e = profile.find(kind, c.name); e && !e->found) return "XFAIL";
    return c.abandoned ? "NOTE" : "PASS";
}

// "target case verdict" lines of a JSON report of several targets, and its checks: a
// healthy run of every configuration leaves no line of any daemon's log to report.
const char *cellsScript = R"(
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
assert d["kest_version"], d
assert d["summary"]["targets"] == len(d["targets"]), d["summary"]
for t in d["targets"]:
    assert t["summary"]["cases"] == len(t["cases"]), t["name"]
    assert t["server_log"] == [], (t["name"], t["server_log"])
    for c in t["cases"]:
        assert c["server_log"] == [], (t["name"], c["name"], c["server_log"])
        print(t["name"], c["name"], c["verdict"])
)";

TEST(Matrix, EveryCellIsWhatThisXrootdDoes)
{
    TempDir out("kest-matrix");
    const std::string json = out.path() + "/matrix.json", junit = out.path() + "/matrix.xml";
    Command cmd;
    cmd.program = kestProgram();
    cmd.args = {"kest", "--matrix", "--json", "--junit", junit};
    cmd.env = environmentWith({});
    cmd.stdoutPath = json;
    Outcome o = kestOutcome(kest::run(cmd, 300s));
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << "every cell passes or deviates as its profile says: " << o.err;

    Command python;
    python.program = findInPath("python3");
    python.args = {"python3", "-c", cellsScript, json};
    python.env = environmentWith({});
    Outcome cells = kest::run(python, 60s);
    ASSERT_EQ(cells.status, 0) << cells.err << slurp(json).substr(0, 2000);
    std::map<std::string, std::map<std::string, std::string>> seen;
    std::istringstream lines(cells.out);
    for (std::string target, name, verdict; lines >> target >> name >> verdict;) seen[target][name] = verdict;
    ASSERT_EQ(seen.size(), serviceKinds().size()) << cells.out;
    for (const ServiceKind &kind : serviceKinds())
        for (const Case &c : suiteCases())
            EXPECT_EQ(seen[kind.name][c.name], expected(kind.name, c))
                << kind.name << "/" << c.name << ": the profile and the measured matrix disagree";

    Command lint;
    lint.program = findInPath("xmllint");
    lint.args = {"xmllint", "--noout", "--schema", std::string(KEST_TEST_DATA_DIR) + "/junit-10.xsd", junit};
    lint.env = environmentWith({});
    Outcome l = kest::run(lint, 60s);
    EXPECT_EQ(l.status, 0) << l.err;
    const std::string xml = slurp(junit);
    std::size_t suites = 0;
    for (std::size_t at = xml.find("<testsuite "); at != std::string::npos; at = xml.find("<testsuite ", at + 1)) ++suites;
    EXPECT_EQ(suites, serviceKinds().size()) << "one testsuite per configuration";
    EXPECT_EQ(xml.find("PRIVATE KEY"), std::string::npos) << "the TLS key shown";
}

// The text report of several targets: one table, each failure under its target, a total
// line per target; and TAP, one plan with target/case names.
TEST(Matrix, TextIsOneTableAndTapOnePlan)
{
    const std::vector<std::string> some = {"--config", "plain,posc,xcache", "--only", "kesthead-0-bytes,kestkill-abandoned"};
    std::vector<std::string> args = some;
    Outcome text = runKest(args, {}, 120s);
    ASSERT_EQ(text.end, Outcome::End::Exited) << describe(text);
    EXPECT_EQ(text.status, 0) << text.out << text.err;
    EXPECT_TRUE(std::regex_search(text.out, std::regex("\ncase +plain +posc +xcache\n"))) << text.out;
    EXPECT_TRUE(std::regex_search(text.out, std::regex("\nkestkill-abandoned +NOTE +XFAIL\\[1\\] +XFAIL\\[2\\]\n"))) << text.out;
    EXPECT_NE(text.out.find("\nNOTE plain/kestkill-abandoned: abandoned file: 1024 bytes"), std::string::npos) << text.out;
    for (const char *config : {"plain", "posc", "xcache"})
        EXPECT_TRUE(std::regex_search(text.out, std::regex(std::string("\nkest: ") + config + ": 2 cases: "))) << config;

    args.push_back("--tap");
    Outcome tap = runKest(args, {}, 120s);
    EXPECT_NE(tap.out.find("\n1..6\n"), std::string::npos) << tap.out;
    EXPECT_NE(tap.out.find("\nnot ok 6 - xcache/kestkill-abandoned # TODO known: "), std::string::npos) << tap.out;
    EXPECT_NE(tap.out.find("\nok 1 - plain/kesthead-0-bytes\n"), std::string::npos) << tap.out;
}

// ---- one column that cannot start, or that dies, leaves the others be --------------------

TEST(Matrix, AConfigurationThatCannotStartIsNotRunAndTheOthersAre)
{
    // Every program kest needs but openssl, which the TLS configuration needs.
    TempDir bin("kest-no-openssl");
    chmod(bin.path().c_str(), 0755); // the server user runs the daemons from it
    for (const char *program : {"xrootd", "cmsd", "xrdsssadmin"})
        fs::create_symlink(findInPath(program), bin.path() + "/" + program);
    Outcome o = runKest({"--config", "plain,tls", "--json", "--only", "kesthead"}, {"PATH=" + bin.path()}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2) << o.out << o.err;
    EXPECT_NE(o.err.find("kest: tls: not run: cannot find openssl in PATH"), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("\"error\": \"cannot find openssl in PATH"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\"not_run\": 1"), std::string::npos) << o.out;
    const auto kesthead = std::count_if(suiteCases().begin(), suiteCases().end(),
                                        [](const Case &c) { return c.probe == "kesthead"; });
    EXPECT_NE(o.out.find("\"passed\": " + std::to_string(kesthead)), std::string::npos) << "the plain column ran:\n" << o.out;
}

// The xrootd of the named instance among kest's children, once it serves: its log (in a
// folder named after the instance, beside the one its -l names) says its initialization
// completed. Before that, a server killed is one kest starts again on another port.
pid_t serverNamed(const Process &kest, const std::string &name)
{
    for (pid_t pid : childrenOf(kest.pid(), "xrootd")) {
        const std::string cmdline = slurp("/proc/" + std::to_string(pid) + "/cmdline");
        if (cmdline.find(std::string("-n") + '\0' + name + '\0') == std::string::npos) continue;
        const std::size_t l = cmdline.find(std::string("-l") + '\0');
        if (l == std::string::npos) continue;
        const fs::path log = cmdline.substr(l + 3, cmdline.find('\0', l + 3) - (l + 3));
        if (slurp((log.parent_path() / name / "xrootd.log").string()).find("initialization completed") !=
            std::string::npos)
            return pid;
    }
    return 0;
}

TEST(Matrix, AServerThatDiesDisturbsOnlyItsColumn)
{
    TempDir probes("kest-slow-probes");
    linkProbes(probes.path(), {"kestreverse"}); // hangs: the run is surely in progress
    // Every case but one hanging kestreverse: the --timeout that ends it is then long
    // enough for any real case on a busy machine, and the run still short.
    std::string only;
    std::size_t cases = 0;
    for (const Case &c : suiteCases())
        if (c.name.rfind("kestreverse-", 0) != 0 || c.name == "kestreverse-0-bytes") {
            only += (only.empty() ? "" : ",") + c.name;
            ++cases;
        }
    Command cmd;
    cmd.program = kestProgram();
    cmd.args = {"kest", "--config", "posc,csi", "--probes", probes.path(), "--timeout", roomySeconds(20),
                "--jobs", "2", "--only", only};
    cmd.env = environmentWith({});
    Process kest(cmd);
    pid_t csi = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30 * slowness);
    while (!csi && std::chrono::steady_clock::now() < until) {
        if (hasChild(kest.pid(), "kestreverse")) csi = serverNamed(kest, "csi");
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(csi, 0) << "the run never reached a probe with the csi server serving";
    kill(csi, SIGKILL);
    Outcome o = kestOutcome(kest.wait(120s));
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("service fault"), std::string::npos) << o.out;
    // Its reasons carry what the dead server's log said last.
    EXPECT_TRUE(std::regex_search(o.out, std::regex("service fault: [^\n]* \\(xrootd's log ends: [^\n]*[0-9]{6} ")))
        << o.out;
    // The posc column is as ever, but for the hanging kestreverse.
    std::regex row(R"(\n(k[a-z0-9-]+) +(PASS|FAIL|NOTE|XFAIL\[1\]) +(PASS|FAIL|NOTE)(?=\n))");
    std::size_t rows = 0;
    for (auto it = std::sregex_iterator(o.out.begin(), o.out.end(), row); it != std::sregex_iterator(); ++it, ++rows) {
        const std::string name = (*it)[1], posc = (*it)[2];
        const char *verdict = name.rfind("kestreverse-", 0) == 0 ? "FAIL" : name == "kestkill-abandoned" ? "XFAIL[1]" : "PASS";
        EXPECT_EQ(posc, verdict) << name << "\n" << o.out;
    }
    EXPECT_EQ(rows, cases) << o.out;
}

} // namespace
} // namespace kest::test
