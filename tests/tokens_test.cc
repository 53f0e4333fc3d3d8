// kest on the tokens configuration: every case of the table passes with the run's token,
// the service's own cases (a writer with a token that only reads, any probe without one)
// are refused and reported on it alone, and no report shows a token.
#include "harness.hh"
#include "cases/cases.hh"
#include "cases/probe_table.hh"
#include "cli/baseline.hh"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace kest::test {
namespace {

using namespace std::chrono_literals;

// The names of the refusals the tokens configuration has for these probes: every writer
// with a read-only token, every probe without a token.
std::set<std::string> refusals(const std::vector<std::string> &probes)
{
    std::set<std::string> names;
    for (const std::string &probe : probes) {
        if (findProbe(probe)->writes()) names.insert(probe + "-read-only-token");
        names.insert(probe + "-no-token");
    }
    return names;
}

// The verdicts of a --json report of a run, by target ("" for one alone) and case.
std::map<std::string, std::map<std::string, std::string>> verdictsOf(const std::string &json)
{
    TempDir dir("kest-tokens-report");
    std::ofstream(dir.path() + "/report.json") << json;
    return readBaseline(dir.path() + "/report.json").verdicts;
}

TEST(Tokens, EveryCasePassesAndEveryRefusalIsRefused)
{
    Outcome o = runKest({"--config", "tokens", "--json"}, {}, 300s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << "a case failed: " << o.out.substr(0, 3000) << o.err;
    const auto verdicts = verdictsOf(o.out);
    ASSERT_EQ(verdicts.size(), 1u) << o.out.substr(0, 2000);
    const std::map<std::string, std::string> &cases = verdicts.begin()->second;
    std::set<std::string> expected;
    for (const Case &c : suiteCases()) {
        expected.insert(c.name);
        EXPECT_EQ(cases.count(c.name) ? cases.at(c.name) : "missing", c.abandoned ? "NOTE" : "PASS") << c.name;
    }
    for (const std::string &name : refusals(probeNames())) {
        expected.insert(name);
        EXPECT_EQ(cases.count(name) ? cases.at(name) : "missing", "PASS") << name;
    }
    std::set<std::string> seen;
    for (const auto &[name, verdict] : cases) seen.insert(name);
    EXPECT_EQ(seen, expected);
}

// Links over TLS, severed as their clients leave, make xrootd's poller log now and then
// that a descriptor was gone already (about one run in six of these cases, here): over
// many rounds, still no line is the server's fault, and --strict-server fails nothing.
TEST(Tokens, ManyRoundsOverTlsLeaveNoServerLine)
{
    Outcome o = runKest({"--config", "tokens,tls", "--strict-server", "--only", "kesthead,kestreverse", "--repeat", "8"},
                        {}, 300s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.out.find("what the server saw"), std::string::npos) << o.out;
}

// Only the tokens column has its own cases: the other shows "-" for them, and --only
// chooses them by probe as it does the table's.
TEST(Tokens, OwnCasesAreOnlyOnTheTokensTargetAndChosenByOnly)
{
    TempDir dir("kest-tokens-only");
    const std::string junit = dir.path() + "/report.xml";
    Outcome o = runKest({"--config", "plain,tokens", "--only", "kestpatch", "--junit", junit}, {}, 300s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    const auto table = std::count_if(suiteCases().begin(), suiteCases().end(),
                                     [](const Case &c) { return c.probe == "kestpatch"; });
    EXPECT_TRUE(std::regex_search(o.out, std::regex("\ncase +plain +tokens\n"))) << o.out;
    for (const std::string &name : refusals({"kestpatch"})) {
        EXPECT_TRUE(std::regex_search(o.out, std::regex("\n" + name + " +- +PASS\n"))) << name << "\n" << o.out;
        // In JUnit, a testcase of the tokens suite alone.
        const std::string xml = slurp(junit), testcase = "name=\"" + name + "\"";
        EXPECT_NE(xml.find(testcase), std::string::npos) << name;
        EXPECT_EQ(xml.find(testcase), xml.rfind(testcase)) << name << " is in both suites";
    }
    EXPECT_NE(o.out.find("\nkest: plain: " + std::to_string(table) + " cases: "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\nkest: tokens: " + std::to_string(table + 2) + " cases: "), std::string::npos) << o.out;

    // An own case by its name; on a target without it the name is unknown.
    Outcome one = runKest({"--config", "tokens", "--only", "kestcut-no-token", "--json"}, {}, 300s);
    EXPECT_EQ(one.status, 0) << one.out << one.err;
    const auto verdicts = verdictsOf(one.out);
    ASSERT_EQ(verdicts.size(), 1u) << one.out.substr(0, 2000);
    EXPECT_EQ(verdicts.begin()->second, (std::map<std::string, std::string>{{"kestcut-no-token", "PASS"}}));
    Outcome unknown = runKest({"--config", "plain", "--only", "kestcut-no-token"}, {}, 120s);
    EXPECT_EQ(unknown.status, 2) << unknown.out << unknown.err;
    EXPECT_NE(unknown.err.find("no case or probe named 'kestcut-no-token'"), std::string::npos) << unknown.err;
}

// The tokens of a run, read back by a stand-in probe that the run gives them to, appear
// in none of its reports, whatever the format, its traces shown.
TEST(Tokens, NoReportShowsAToken)
{
    TempDir dir("kest-tokens-shown");
    linkProbes(dir.path(), {"kestgrow"});
    const std::string tokens = dir.path() + "/tokens", reports = dir.path() + "/reports";
    std::filesystem::create_directory(reports);
    const std::vector<std::string> env = {"KEST_FAKE_TOKENS=" + tokens};
    const std::vector<std::string> run = {"--config", "tokens", "--probes", dir.path()};
    std::vector<Outcome> shown;
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), run.begin(), run.end());
        shown.push_back(runKest(more, env, 300s));
    };
    with({"--trace", "--junit", reports + "/r.xml", "--html", reports + "/r.html", "--openmetrics",
          reports + "/r.prom"});
    with({"--json"});
    with({"--tap"});
    with({"--nagios"});
    std::set<std::string> read;
    std::ifstream in(tokens);
    for (std::string token; std::getline(in, token);) read.insert(token);
    // Each run's own token and read-only token, from the kestgrow cases that have them.
    ASSERT_EQ(read.size(), 2 * shown.size()) << "the stand-in probe was not given the tokens";
    std::vector<std::pair<std::string, std::string>> outputs;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].end, Outcome::End::Exited) << describe(shown[i]);
        EXPECT_NE(shown[i].status, 0) << "the stand-in kestgrow fails its cases: " << shown[i].out;
        outputs.emplace_back("output of run " + std::to_string(i + 1), shown[i].out + shown[i].err);
    }
    for (const char *file : {"r.xml", "r.html", "r.prom"}) outputs.emplace_back(file, slurp(reports + "/" + file));
    for (const auto &[what, text] : outputs) {
        EXPECT_GT(text.size(), 100u) << what;
        for (const std::string &token : read) EXPECT_EQ(text.find(token), std::string::npos) << "a token in the " << what;
        // Nor a part of one: the claims and the signature.
        for (const std::string &token : read)
            for (std::size_t at = 0, dot; at < token.size(); at = dot + 1) {
                dot = std::min(token.find('.', at), token.size());
                EXPECT_EQ(text.find(token.substr(at, dot - at)), std::string::npos) << "part of a token in the " << what;
            }
    }
}

} // namespace
} // namespace kest::test
