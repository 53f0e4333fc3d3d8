// kest as a monitoring check: each state for real (a good service, probes that do nothing,
// a service that is not there, a deadline shorter than the run, notes as warnings), and
// the status line read back by a parser of the grammar the Monitoring Plugins document.
#include "harness.hh"

#include <algorithm>
#include <map>
#include <regex>
#include <set>

namespace kest::test {
namespace {

using namespace std::chrono_literals;

// The status line: "KEST STATE - text | perfdata", perfdata being space-separated
// 'label'=value[UOM];[warn];[crit];[min];[max], labels quoted when they need to be.
struct StatusLine {
    std::string state, text;
    std::map<std::string, std::string> values, units; // by label
};

::testing::AssertionResult parse(const std::string &output, StatusLine &line)
{
    const std::size_t end = output.find('\n');
    if (end == std::string::npos) return ::testing::AssertionFailure() << "no line: " << output;
    const std::string first = output.substr(0, end);
    std::smatch m;
    if (!std::regex_match(first, m, std::regex(R"(KEST (OK|WARNING|CRITICAL|UNKNOWN) - ([^|]+?)(?: \| (.*))?)")))
        return ::testing::AssertionFailure() << "not a status line: " << first;
    line.state = m[1];
    line.text = m[2];
    const std::string perf = m[3];
    const std::regex datum(R"(('(?:[^']|'')+'|[^ '=]+)=(-?[0-9.]+)([a-zA-Z%]*)(;-?[0-9.]*){0,4})");
    std::size_t covered = 0;
    for (auto it = std::sregex_iterator(perf.begin(), perf.end(), datum); it != std::sregex_iterator(); ++it) {
        line.values[(*it)[1]] = (*it)[2];
        line.units[(*it)[1]] = (*it)[3];
        covered += it->length() + 1;
    }
    if (!perf.empty() && covered != perf.size() + 1)
        return ::testing::AssertionFailure() << "performance data outside the grammar: " << perf;
    return ::testing::AssertionSuccess();
}

struct Check {
    const char *name;
    // "{probes}" stands for a folder of probes that do nothing (or do wrong), "{hanging}" for
    // one where kestreverse hangs and the others are the real ones.
    std::vector<std::string> args;
    int status;
    const char *state;
    std::string says; // in the status line's text
};

class NagiosCheck : public ::testing::TestWithParam<Check> {};

TEST_P(NagiosCheck, EndsInItsStateWithOneStatusLine)
{
    TempDir probes("kest-nagios-probes"), hanging("kest-nagios-hanging");
    const std::vector<std::string> names = probeNames();
    linkProbes(probes.path(), std::set<std::string>(names.begin(), names.end()));
    linkProbes(hanging.path(), {"kestreverse"});
    std::vector<std::string> args = {"--nagios"};
    for (const std::string &a : GetParam().args)
        args.push_back(a == "{probes}" ? probes.path() : a == "{hanging}" ? hanging.path() : a);
    Outcome o = runKest(args, {}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, GetParam().status) << o.out << o.err;
    EXPECT_EQ(o.err, "") << "a check says everything on standard output";
    StatusLine line;
    ASSERT_TRUE(parse(o.out, line));
    EXPECT_EQ(line.state, GetParam().state);
    EXPECT_NE(line.text.find(GetParam().says), std::string::npos) << line.text;
    if (line.state != "UNKNOWN") {
        for (const char *label : {"time", "passed", "failed", "notes"}) EXPECT_EQ(line.values.count(label), 1u) << label;
        EXPECT_EQ(line.units["time"], "s");
        // The failures counted are the ones named, a line each: a case that a deadline
        // stopped, or kept from starting, did not fail.
        EXPECT_EQ(line.values["failed"], std::to_string(std::count(o.out.begin(), o.out.end(), '\n') - 1)) << o.out;
    }
    if (line.state == "OK") {
        EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1) << "one line: " << o.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, NagiosCheck,
    ::testing::Values(
        Check{"GoodServer", {}, 0, "OK", "29 passed, 1 note in "},
        Check{"NotesAsWarnings", {"--warn-notes", "--only", "kestkill"}, 1, "WARNING", "1 passed, 1 note"},
        Check{"ProbesThatDoNothing", {"--probes", "{probes}", "--timeout", roomySeconds(2), "--only", "kestcut,kestgrow"}, 2,
              "CRITICAL", "6 failed (kestcut-new-file, kestcut-longer-file, kestgrow-new-file, +3), 0 passed"},
        Check{"DeadUrl", {"root://127.0.0.1:1//kest/"}, 3, "UNKNOWN", "cannot connect"},
        Check{"DeadlineShorterThanTheRun", {"--probes", "{hanging}", "--only", "kestreverse,kesthead", "--deadline", roomySeconds(8)},
              2, "CRITICAL", "stopped, the deadline of " + roomySeconds(8) + " s was reached: 5 of 12 cases ran, 5 passed"},
        Check{"DeadlineBeforeAnyCase", {"--probes", "{hanging}", "--only", "kestreverse", "--deadline", "2"}, 3,
              "UNKNOWN", "stopped, the deadline of 2 s was reached: 0 of 6 cases ran"},
        Check{"UsageError", {"--frobnicate"}, 3, "UNKNOWN", "unknown option --frobnicate"}),
    [](const auto &info) { return std::string(info.param.name); });

// A check of several targets sums up each of them on its line.
TEST(NagiosCheckOfSeveral, SumsUpEachTarget)
{
    Outcome o = runKest({"--nagios", "--config", "plain,xcache", "--only", "kesthead-5000-bytes,kestcut"}, {}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2);
    StatusLine line;
    ASSERT_TRUE(parse(o.out, line));
    EXPECT_EQ(line.state, "CRITICAL");
    EXPECT_NE(line.text.find("plain: 4 passed, 0 notes; xcache: 2 failed (kestcut-new-file, kestcut-longer-file)"),
              std::string::npos)
        << line.text;
    EXPECT_EQ(line.values["'plain_passed'"], "4");
    EXPECT_EQ(line.values["'xcache_failed'"], "2");
    EXPECT_NE(o.out.find("\nxcache/kestcut-new-file: "), std::string::npos) << "a line for each failure:\n" << o.out;
}

} // namespace
} // namespace kest::test
