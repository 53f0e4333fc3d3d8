// kest as a monitoring check: each state for real (a good service, probes that do nothing,
// a service that is not there, a deadline shorter than the run, notes as warnings), and
// the status line read back by a parser of the grammar the Monitoring Plugins document.
#include "harness.hh"

#include "cases/cases.hh"
#include "services/service.hh"

#include <algorithm>
#include <map>
#include <regex>
#include <set>

namespace kest::test {
namespace {

using namespace std::chrono_literals;

// The status line: "KEST STATE - text | perfdata", perfdata being space-separated
// 'label'=value[UOM];[warn];[crit];[min];[max], labels quoted when they need to be, the
// value "U" when it is unknown.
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
    const std::regex datum(R"(('(?:[^']|'')+'|[^ '=]+)=(-?[0-9.]+|U)([a-zA-Z%]*)(;-?[0-9.]*){0,4})");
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

// The counts a check states of the cases `only` chooses (all when empty), from the case
// table: each passes on a good server, except that a file abandoned by a killed writer
// is a note.
std::vector<Case> chosen(const std::string &only = "")
{
    std::string unknown;
    return selectCases(only, unknown);
}

// How many cases `only` chooses on a target of this kind: of the table, and of its own.
std::size_t chosenOn(const std::string &kind, const std::string &only)
{
    std::string unknown;
    return chosen(only).size() + selectFrom(makeService({kind, std::nullopt, ""})->ownCases(), only, unknown).size();
}

std::string passedAndNotes(const std::vector<Case> &cases)
{
    const auto notes = std::count_if(cases.begin(), cases.end(), [](const Case &c) { return c.abandoned; });
    return std::to_string(cases.size() - notes) + " passed, " + std::to_string(notes) +
           (notes == 1 ? " note" : " notes");
}

// "N failed (a, b, c, +K)": the failures, the first three named.
std::string failed(const std::vector<std::string> &names)
{
    std::string named;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) named += (i ? ", " : "") + names[i];
    if (names.size() > 3) named += ", +" + std::to_string(names.size() - 3);
    return std::to_string(names.size()) + " failed (" + named + ")";
}

// Every case failed.
std::string allFailed(const std::vector<Case> &cases)
{
    std::vector<std::string> names;
    for (const Case &c : cases) names.push_back(c.name);
    return failed(names) + ", 0 passed";
}

// How many of `cases` come before the first of `probe`'s, in the table's order.
std::size_t casesBefore(const std::vector<Case> &cases, const std::string &probe)
{
    return std::find_if(cases.begin(), cases.end(), [&](const Case &c) { return c.probe == probe; }) - cases.begin();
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
        Check{"GoodServer", {}, 0, "OK", passedAndNotes(chosen()) + " in "},
        Check{"NotesAsWarnings", {"--warn-notes", "--only", "kestkill"}, 1, "WARNING", passedAndNotes(chosen("kestkill"))},
        Check{"ProbesThatDoNothing", {"--probes", "{probes}", "--timeout", roomySeconds(2), "--only", "kestcut,kestgrow"}, 2,
              "CRITICAL", allFailed(chosen("kestcut,kestgrow"))},
        Check{"DeadUrl", {"root://127.0.0.1:1//kest/"}, 3, "UNKNOWN", "cannot connect"},
        Check{"DeadUrlWithBar", {"root://127.0.0.1:1//d|1/"}, 3, "UNKNOWN", "cannot use root://127.0.0.1:1//d\\x7C1/: "},
        // One job, which the hanging kestreverse holds from its first case on: the cases
        // before it ran and passed (with more jobs, how many ran would follow the cores).
        Check{"DeadlineShorterThanTheRun",
              {"--probes", "{hanging}", "--only", "kestreverse,kesthead", "--jobs", "1", "--deadline", roomySeconds(8)},
              2, "CRITICAL", [] {
                  const std::vector<Case> cases = chosen("kestreverse,kesthead");
                  const std::string ran = std::to_string(casesBefore(cases, "kestreverse"));
                  return "stopped, the deadline of " + roomySeconds(8) + " s was reached: " + ran + " of " +
                         std::to_string(cases.size()) + " cases ran, " + ran + " passed";
              }()},
        Check{"DeadlineBeforeAnyCase", {"--probes", "{hanging}", "--only", "kestreverse", "--deadline", "2"}, 3,
              "UNKNOWN", "stopped, the deadline of 2 s was reached: 0 of " + std::to_string(chosen("kestreverse").size()) +
                             " cases ran"},
        Check{"UsageError", {"--frobnicate"}, 3, "UNKNOWN", "unknown option --frobnicate"}),
    [](const auto &info) { return std::string(info.param.name); });

// A check of several targets sums up each of them on its line.
TEST(NagiosCheckOfSeveral, SumsUpEachTarget)
{
    const std::vector<Case> cases = chosen("kesthead-5000-bytes,kestcut");
    // The cache refuses writes: every case that writes a file to check fails there.
    std::vector<std::string> refused;
    for (const Case &c : cases)
        if (c.content && findProbe(c.probe)->writes()) refused.push_back(c.name);
    // Strict: the cache's refusals, known as they are, count as failures.
    Outcome o = runKest({"--nagios", "--strict", "--config", "plain,xcache", "--only", "kesthead-5000-bytes,kestcut"}, {},
                        120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2);
    StatusLine line;
    ASSERT_TRUE(parse(o.out, line));
    EXPECT_EQ(line.state, "CRITICAL");
    EXPECT_NE(line.text.find("plain: " + passedAndNotes(cases) + "; xcache: " + failed(refused)),
              std::string::npos)
        << line.text;
    EXPECT_EQ(line.values["'plain_passed'"], std::to_string(cases.size()));
    EXPECT_EQ(line.values["'xcache_failed'"], std::to_string(refused.size()));
    EXPECT_NE(o.out.find("\nxcache/kestcut-new-file: "), std::string::npos) << "a line for each failure:\n" << o.out;

    // Without --strict they are known deviations: OK, and counted apart; a WARNING when
    // --warn-notes asks.
    Outcome known = runKest({"--nagios", "--config", "plain,xcache", "--only", "kesthead-5000-bytes,kestcut"}, {}, 120s);
    EXPECT_EQ(known.status, 0) << known.out;
    StatusLine ok;
    ASSERT_TRUE(parse(known.out, ok));
    EXPECT_EQ(ok.state, "OK");
    EXPECT_NE(ok.text.find("xcache: " + std::to_string(cases.size() - refused.size()) + " passed, 0 notes, " +
                           std::to_string(refused.size()) + " known deviations"),
              std::string::npos)
        << ok.text;
    EXPECT_EQ(ok.values["'xcache_known'"], std::to_string(refused.size()));
    EXPECT_EQ(ok.values["'xcache_failed'"], "0");
    Outcome warned = runKest({"--nagios", "--warn-notes", "--config", "xcache", "--only", "kestcut"}, {}, 120s);
    EXPECT_EQ(warned.status, 1) << warned.out;
}

// Each line of output as the plug-in grammar splits it: the text, and the performance data
// after the first '|' (none on a line without one).
std::vector<std::pair<std::string, std::string>> splitLines(const std::string &output)
{
    std::vector<std::pair<std::string, std::string>> lines;
    for (std::size_t start = 0, end; start < output.size(); start = end + 1) {
        end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        const std::size_t bar = line.find('|');
        lines.emplace_back(line.substr(0, bar), bar == std::string::npos ? "" : line.substr(bar + 1));
    }
    return lines;
}

// A '|' in a URL or in what a probe printed stays in the text it belongs to: the status
// line has one '|', before its performance data, and no line of long output has any.
TEST(NagiosCheckText, BarsInValuesStayInTheText)
{
    TempDir probes("kest-nagios-bars");
    linkProbes(probes.path(), {"kestgrow"}); // does nothing, prints KEST_FAKE_STDERR
    const std::string dir = uniqueFileUrl("d|1") + "/";
    makeRemoteDirectory(dir);
    Outcome o = runKest({"--nagios", "--probes", probes.path(), "--only", "kestgrow-new-file", dir},
                        {"KEST_FAKE_STDERR=seen|there"}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2) << o.out << o.err;
    StatusLine line;
    ASSERT_TRUE(parse(o.out, line));
    EXPECT_EQ(line.state, "CRITICAL");
    EXPECT_EQ(line.values["failed"], "1") << o.out;
    EXPECT_NE(line.text.find(".d\\x7C1."), std::string::npos) << line.text;
    const auto lines = splitLines(o.out);
    ASSERT_EQ(lines.size(), 2u) << o.out;
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '|'), 1) << o.out;
    EXPECT_EQ(lines[0].second.substr(0, 6), " time=") << o.out;
    EXPECT_EQ(lines[1].first, "kestgrow-new-file: standard error \"seen\\x7Cthere\", expected \"\"") << o.out;
}

// The counts of a target that did not run are unknown ("U"), not zeros.
TEST(NagiosCheckOfSeveral, TargetThatDidNotRunHasUnknownCounts)
{
    const std::string dir = uniqueFileUrl("dir") + "/";
    makeRemoteDirectory(dir);
    Outcome o = runKest({"--nagios", "--only", "kesthead-0-bytes", "root://127.0.0.1:1//kest/", dir}, {}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    StatusLine line;
    ASSERT_TRUE(parse(o.out, line));
    std::map<std::string, int> unknown, known; // by what is counted
    for (const auto &[label, value] : line.values)
        if (label != "time") (value == "U" ? unknown : known)[label.substr(label.rfind('_'))]++;
    // "_lines'": server_lines, what its server logged.
    for (const char *what : {"_passed'", "_failed'", "_notes'", "_known'", "_unexpected'", "_lines'"}) {
        EXPECT_EQ(unknown[what], 1) << what << ": " << o.out;
        EXPECT_EQ(known[what], 1) << what << ": " << o.out;
    }
    EXPECT_EQ(line.values.size(), 13u) << o.out;
}

// A deadline that comes while services are still starting: each target reads how many of
// the chosen cases ran, and one that ran none has unknown counts.
TEST(NagiosCheckOfSeveral, DeadlineWhileServicesStart)
{
    Outcome o = runKest({"--nagios", "--matrix", "--only", "kesthead", "--deadline", "1"}, {}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    StatusLine line;
    ASSERT_TRUE(parse(o.out, line));
    const std::regex ran("([a-z]+): stopped, the deadline of 1 s was reached: ([0-9]+) of ([0-9]+) cases ran");
    std::size_t targets = 0, none = 0;
    for (auto it = std::sregex_iterator(line.text.begin(), line.text.end(), ran); it != std::sregex_iterator(); ++it) {
        ++targets;
        EXPECT_EQ((*it)[3], std::to_string(chosenOn((*it)[1], "kesthead"))) << line.text;
        const std::string label = "'" + (*it)[1].str() + "_passed'";
        none += (*it)[2] == "0" ? 1 : 0;
        EXPECT_EQ(line.values[label] == "U", (*it)[2] == "0") << label << ": " << o.out;
    }
    EXPECT_GE(targets, 1u) << line.text; // those that ended within the second are not among them
    EXPECT_GT(none, 0u) << "a cluster starts in more than a second: " << line.text;
}

} // namespace
} // namespace kest::test
