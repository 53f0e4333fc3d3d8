// kest's reports end to end: TAP read by prove, JUnit checked by xmllint, reports that
// cannot be written, and the documents of a run that cannot happen.
#include "kest_end_to_end.hh"

#include "tools/process.hh"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kest::test {
namespace {

namespace fs = std::filesystem;

// The TAP output is saved to a file and prove runs `cat kest.tap` as its test, parsing what it
// prints. kest's own exit status is lost on that path, so it is checked before.
TEST(Kest, TapOutputPassesProve)
{
    TempDir dir("kest-tap");
    Outcome o = runKest({"--tap", "--only", "kesthead,kestkill"});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0);
    std::string tap = dir.path() + "/kest.tap";
    std::ofstream(tap) << o.out;
    Command prove;
    prove.program = findInPath("prove");
    ASSERT_FALSE(prove.program.empty()) << "prove is not installed (Debian package perl)";
    prove.args = {"prove", "--exec", "cat", tap};
    prove.env = environmentWith({});
    Outcome p = kest::run(prove, std::chrono::seconds(30));
    EXPECT_EQ(p.status, 0) << p.out << p.err;
    // prove words the result of a run without a single test NOTESTS, so PASS also shows that some
    // tests were counted.
    EXPECT_NE(p.out.find("Result: PASS"), std::string::npos) << p.out;
}

// The fixture's folder gives kest a kesthead that ends wrong beside a real kesttail, so one
// document holds both failures and passes. The expected counts come from the case table, so a case
// added for either probe does not break the test.
TEST_F(WrongProbes, JunitFileIsWellFormedWithTheRightCounts)
{
    std::string xml = dir.path() + "/kest.xml";
    Outcome o = runKest({"--probes", dir.path(), "--junit", xml, "--only", "kesthead,kesttail"});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    // Status 1 is a run that went to its end with failed cases; 2 is kept for a run that cannot
    // happen or a report that cannot be written, as the tests below check.
    EXPECT_EQ(o.status, 1);
    Command lint;
    lint.program = findInPath("xmllint");
    ASSERT_FALSE(lint.program.empty()) << "xmllint is not installed (Debian package libxml2-utils)";
    lint.args = {"xmllint", "--noout", xml};
    lint.env = environmentWith({});
    Outcome l = kest::run(lint, std::chrono::seconds(30));
    EXPECT_EQ(l.status, 0) << l.err;
    std::ifstream in(xml);
    std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Every case of the wrong kesthead fails; the real kesttail's pass.
    const std::size_t tests = casesOf({"kesthead", "kesttail"}), failures = casesOf({"kesthead"});
    // Both quotes are part of the text searched for, so that an expected 3 is not found in
    // tests="31".
    EXPECT_NE(doc.find("tests=\"" + std::to_string(tests) + "\""), std::string::npos) << doc.substr(0, 400);
    EXPECT_NE(doc.find("failures=\"" + std::to_string(failures) + "\""), std::string::npos) << doc.substr(0, 400);
}


// The run the guide (docs/guide.md) and --help show for prove, exactly.
TEST(Kest, DocumentedProveCommandPasses)
{
    // The process id in the folder's name keeps two test processes that share a server apart.
    std::string dir = testServer().url + "/kest-prove-" + std::to_string(getpid()) + "/";
    makeRemoteDirectory(dir);
    Command prove;
    prove.program = findInPath("prove");
    ASSERT_FALSE(prove.program.empty()) << "prove is not installed (Debian package perl)";
    // prove splits the --exec value at spaces and appends the test's name, here the URL, so what
    // runs is `kest --tap URL`: the remote folder stands where a test file would.
    prove.args = {"prove", "--exec", kestProgram() + " --tap", dir};
    prove.env = environmentWith({});
    Outcome p = kest::run(prove, std::chrono::seconds(120));
    EXPECT_EQ(p.status, 0) << p.out << p.err;
    EXPECT_NE(p.out.find("Result: PASS"), std::string::npos) << p.out;
    // Without --only the whole case table runs. prove counts the results it read, so a case left
    // out of the TAP stream shows here even when the others pass.
    EXPECT_NE(p.out.find("Tests=" + std::to_string(caseCount())), std::string::npos) << p.out;
}

// ---- reports: written whole, or said so -----------------------------------------------

struct ReportWrite {
    // Becomes the instance's name through the lambda given to INSTANTIATE_TEST_SUITE_P; gtest
    // wants it unique and made of letters, digits and underscores.
    const char *name;
    // Appended after `--only kesthead-0-bytes`; empty for the text report.
    std::vector<std::string> args;
    std::string stdoutPath; // "" to collect it
    // A part of what kest must print on standard error, which is collected even when standard
    // output goes to a path.
    const char *says;
};

class ReportWrites : public ::testing::TestWithParam<ReportWrite> {};

// One case that passes is enough to have a report, so the write is the one thing that fails.
// /dev/full can be opened but refuses written data with ENOSPC, so an error that shows up as late
// as the flush of a buffer has to be noticed too, and status 2 has to win over the passed case.
TEST_P(ReportWrites, ThatFailEndWithStatus2AndSaySo)
{
    Command cmd;
    cmd.program = kestProgram();
    cmd.args = {"kest", "--only", "kesthead-0-bytes"};
    cmd.args.insert(cmd.args.end(), GetParam().args.begin(), GetParam().args.end());
    cmd.env = environmentWith({});
    cmd.stdoutPath = GetParam().stdoutPath;
    Outcome o = kestOutcome(kest::run(cmd, std::chrono::seconds(60)));
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find(GetParam().says), std::string::npos) << o.err;
}

// Text, JSON and TAP meet the full device through stdoutPath. JUnit gets /dev/full as its own file
// while standard output is collected, so its message names the path instead.
INSTANTIATE_TEST_SUITE_P(
    FullDisk, ReportWrites,
    ::testing::Values(ReportWrite{"Text", {}, "/dev/full", "cannot write the report to standard output: No space left"},
                      ReportWrite{"Json", {"--json"}, "/dev/full", "cannot write the report to standard output"},
                      ReportWrite{"Tap", {"--tap"}, "/dev/full", "cannot write the report to standard output"},
                      ReportWrite{"JunitFile", {"--junit", "/dev/full"}, "", "cannot write the report to /dev/full"}),
    [](const auto &info) { return std::string(info.param.name); });

// Standard output is saved as it came and checked against a JUnit schema, which covers elements
// and attributes, not just well-formedness. A stray progress line around the document would break
// the parsing.
TEST(KestReports, JunitOnStandardOutputIsTheOnlyOutputAndValidates)
{
    Outcome o = runKest({"--junit", "-", "--only", "kesthead"});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.err;
    // rfind from position 0 can match at the start alone, so this is a prefix test; the tests
    // below use the same form.
    EXPECT_EQ(o.out.rfind("<?xml ", 0), 0u) << "no live lines before the document:\n" << o.out;
    TempDir dir("kest-junit-stdout");
    std::ofstream(dir.path() + "/report.xml") << o.out;
    Command lint;
    lint.program = findInPath("xmllint");
    lint.args = {"xmllint", "--noout", "--schema", std::string(KEST_TEST_DATA_DIR) + "/junit-10.xsd",
                 dir.path() + "/report.xml"};
    lint.env = environmentWith({});
    Outcome l = kest::run(lint, std::chrono::seconds(30));
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_FALSE(fs::exists("-")) << "no file named '-'";
}

// --html - and --openmetrics - print their document instead of the text report, as
// --junit - does, and make no file named '-'.
TEST(KestReports, HtmlAndMetricsOnStandardOutputAreTheOnlyOutput)
{
    for (const auto &[option, begins] : std::vector<std::pair<std::string, std::string>>{
             {"--html", "<!DOCTYPE html>"}, {"--openmetrics", "# HELP kest_"}}) {
        SCOPED_TRACE(option);
        TempDir dir("kest-report-stdout");
        Command cmd;
        cmd.program = kestProgram();
        cmd.args = {"kest", option, "-", "--only", "kesthead-0-bytes"};
        cmd.env = environmentWith({});
        // kest starts in an empty folder, so whatever it leaves in its working directory, under
        // '-' or another name, is caught by is_empty below.
        cmd.workdir = dir.path();
        Outcome o = kestOutcome(kest::run(cmd, std::chrono::seconds(60)));
        ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out.rfind(begins, 0), 0u) << "no live lines before the document:\n" << o.out.substr(0, 300);
        // The case's name shows that the document carries results, not just the right first line.
        EXPECT_NE(o.out.find("kesthead-0-bytes"), std::string::npos) << o.out;
        EXPECT_TRUE(fs::is_empty(dir.path())) << "no file named '-'";
    }
}

// A run that cannot happen still gives the tools their document, saying why.
TEST(KestReports, AnEnvironmentErrorGivesDocumentsThatSaySo)
{
    TempDir dir("kest-error-documents");
    const std::string xml = dir.path() + "/report.xml";
    // Nothing is expected to listen on port 1 of the loopback address, so kest fails while
    // connecting, before a case can run. JSON goes to standard output and JUnit to a file, so both
    // ways out are tried at once.
    Outcome o = runKest({"--json", "--junit", xml, "root://127.0.0.1:1//kest/"}, {}, std::chrono::seconds(30));
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.out.find("\"error\": \"cannot use root://127.0.0.1:1//kest/: cannot connect"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\"cases\": []"), std::string::npos) << o.out;
    std::string doc = slurp(xml);
    EXPECT_NE(doc.find("<error message=\"cannot use root://127.0.0.1:1//kest/"), std::string::npos) << doc;
    // Two documents carry the reason, yet standard error gets it as a single line.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

// A usage error, or an environment error found before any target starts (a file the
// options name, the probes), gives each machine format its document too, whether the
// format is asked before or after the option at fault.
TEST(KestReports, AnErrorBeforeTheRunGivesEachFormatsDocument)
{
    // Arguments at fault, each with the reason kest must give. The first three name paths that do
    // not exist; the last three are wrong in themselves: a number out of range, an unknown case,
    // an unknown option.
    const std::vector<std::pair<std::vector<std::string>, std::string>> errors = {
        {{"--probes", "/nonexistent/kest"}, "cannot find the probe programs (looked in /nonexistent/kest)"},
        {{"--targets", "/nonexistent/sites.txt"}, "cannot read the targets file /nonexistent/sites.txt"},
        {{"--baseline", "/nonexistent/today.json"}, "cannot read the baseline /nonexistent/today.json"},
        {{"--jobs", "0"}, "--jobs takes a number from 1 to 256"},
        {{"--only", "kestnothing"}, "no case or probe named 'kestnothing' (see kest --list)"},
        {{"--frobnicate"}, "unknown option --frobnicate (see kest --help)"},
    };
    // Each format, and what its document holds around the reason.
    const std::vector<std::pair<std::vector<std::string>, std::pair<std::string, std::string>>> formats = {
        {{"--tap"}, {"TAP version 13\nBail out! ", ""}},
        {{"--json"}, {"\"error\": \"", "\""}},
        {{"--junit", "-"}, {"<error message=\"", ""}},
        {{"--nagios"}, {"KEST UNKNOWN - ", ""}},
    };
    // 4 formats, 6 errors and 2 orders make 48 runs of kest.
    for (const auto &[format, around] : formats)
        for (const auto &[error, says] : errors)
            for (const bool formatFirst : {true, false}) {
                // With formatFirst false, `--jobs 0` and `--junit -` become `--jobs 0 --junit -`:
                // kest meets the bad value first and must still honour the format that follows it.
                std::vector<std::string> args = formatFirst ? format : error;
                for (const std::string &a : formatFirst ? error : format) args.push_back(a);
                // A short label for the messages: `--tap` before `--jobs 0` reads "kest --tap ...
                // 0".
                const std::string where = "kest " + args[0] + " ... " + args.back();
                Outcome o = runKest(args, {}, std::chrono::seconds(30));
                ASSERT_EQ(o.end, Outcome::End::Exited) << where << ": " << describe(o);
                // A Nagios check has its own statuses, where 3 means UNKNOWN, and its reason
                // belongs on standard output. Hence 3 instead of 2 here, and no line on standard
                // error where the other formats have one.
                const bool check = format[0] == "--nagios";
                EXPECT_EQ(o.status, check ? 3 : 2) << where;
                // XML writes the reason's quotes as entities.
                const std::string quoted = format[0] == "--junit" ? replaceAll(says, "'", "&apos;") : says;
                // The reason must follow the format's lead-in directly: for TAP and `--jobs 0`,
                // "Bail out! --jobs takes a number from 1 to 256". The match may be anywhere in
                // the output, so the checks below pin the start of the document.
                EXPECT_NE(o.out.find(around.first + quoted), std::string::npos) << where << ":\n" << o.out;
                if (format[0] == "--tap") {
                    EXPECT_EQ(o.out.rfind("TAP version 13\n", 0), 0u) << where << ":\n" << o.out;
                }
                if (format[0] == "--json") {
                    EXPECT_EQ(o.out.rfind("{\n", 0), 0u) << where << ":\n" << o.out;
                    EXPECT_NE(o.out.find("\"cases\": []"), std::string::npos) << where << ":\n" << o.out;
                }
                if (format[0] == "--junit") {
                    EXPECT_EQ(o.out.rfind("<?xml ", 0), 0u) << where << ":\n" << o.out;
                }
                EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), check ? 0 : 1) << where << ": " << o.err;
            }
}


// ---- kest merge ------------------------------------------------------------------------

// Two real runs' JSON reports, one of a target alone and one of two configurations, and
// an explore run with a planted fault: merged into every format at once, each target
// named, each verdict as its run had it, the explore finding with its reproducer.
TEST(KestMerge, JoinsRealRunsInEveryFormat)
{
    TempDir dir("kest-merge");
    // The file names are part of the test: the lone target of a report is named after its file,
    // node1 or found, while the report of two configurations keeps plain and posc.
    const std::string alone = dir.path() + "/node1.json", two = dir.path() + "/node2.json",
                      found = dir.path() + "/found.json";
    Outcome a = runKest({"--only", "kesthead-0-bytes", "--json"});
    // The same case ends as NOTE under plain and as XFAIL under posc. Neither is a failure, so
    // this run still ends with 0.
    Outcome b = runKest({"--config", "plain,posc", "--only", "kestkill-abandoned", "--json"});
    // The fault is planted in this run alone, and status 1 is what the test needs from it: without
    // a finding the merge would have no failure to carry over.
    Outcome e = runKest({"explore", "--seed", "5", "--ops", "100", "--reproducers", dir.path(), "--json"},
                        {"KEST_FAULTS=Pwrite=zerotail"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    ASSERT_EQ(e.status, 1) << "the planted fault is found: " << e.err;
    // Each temporary stream is closed at the end of its statement, so the reports are written out
    // before merge reads them.
    std::ofstream(alone) << a.out;
    std::ofstream(two) << b.out;
    std::ofstream(found) << e.out;

    const std::string junit = dir.path() + "/all.xml", html = dir.path() + "/all.html", prom = dir.path() + "/all.prom";
    // JSON goes to standard output and the other three formats to files. The order of the reports
    // here is the order of the targets expected below.
    Outcome m = runKest({"merge", "--json", "--junit", junit, "--html", html, "--openmetrics", prom, alone, two, found});
    ASSERT_EQ(m.end, Outcome::End::Exited) << describe(m);
    EXPECT_EQ(m.status, 1) << "the explore run's finding fails the whole: " << m.err;
    EXPECT_EQ(m.err, "");
    // Each target and case of the merged JSON report, read by Python's json: "TARGET CASE
    // VERDICT OPERATIONS-OF-ITS-REPRODUCER".
    const std::string json = dir.path() + "/all.json";
    std::ofstream(json) << m.out;
    Command python;
    python.program = findInPath("python3");
    // The empty defaults given to get make the count 0 for a case without a reproducer, so every
    // line has four fields and the loop below stays in step.
    python.args = {"python3", "-c",
                   "import json, sys\n"
                   "for t in json.load(open(sys.argv[1]))['targets']:\n"
                   "    for c in t['cases']:\n"
                   "        print(t['name'], c['name'], c['verdict'], len(c.get('reproducer', {}).get('operations', [])))\n",
                   json};
    python.env = environmentWith({});
    const Outcome read = kest::run(python, std::chrono::seconds(60));
    ASSERT_EQ(read.status, 0) << read.err << m.out.substr(0, 1000);
    // This text would appear if the report of two targets were named after its file, node2.json.
    EXPECT_EQ(read.out.find("node1 kesthead-0-bytes PASS 0\nnode2 "), std::string::npos)
        << "a report of two targets keeps their names";
    // Matched as one text, so the order of the targets counts as well as their verdicts.
    EXPECT_NE(read.out.find("node1 kesthead-0-bytes PASS 0\nplain kestkill-abandoned NOTE 0\n"
                            "posc kestkill-abandoned XFAIL 0\nfound explored PASS 0\n"),
              std::string::npos)
        << read.out;
    bool finding = false; // a failed case of the explore run with its reproducer, whatever its kind
    std::istringstream lines(read.out);
    // Reads four words a case until the input ends. "found explored PASS 0" leaves finding as it
    // is; a FAIL of the target found with an operation count other than 0 sets it for good.
    for (std::string target, name, verdict, ops; lines >> target >> name >> verdict >> ops;)
        finding = finding || (target == "found" && verdict == "FAIL" && ops != "0");
    EXPECT_TRUE(finding) << read.out;
    EXPECT_EQ(slurp(junit).rfind("<?xml ", 0), 0u);
    EXPECT_NE(slurp(junit).find("<failure"), std::string::npos);
    EXPECT_NE(slurp(html).find("node1"), std::string::npos);
    const std::string metrics = slurp(prom);
    EXPECT_NE(metrics.find("target=\"posc\""), std::string::npos) << metrics.substr(0, 400);
    // OpenMetrics text must end with this mark, six characters with its newline, so a file cut
    // short shows here.
    EXPECT_EQ(metrics.substr(metrics.size() - 6), "# EOF\n");

    // Left without the explore report: one case from node1 and one each from plain and posc make
    // the plan 1..3.
    Outcome tap = runKest({"merge", "--tap", alone, two});
    EXPECT_EQ(tap.status, 0) << "a note and a known deviation fail nothing: " << tap.err;
    EXPECT_EQ(tap.out.rfind("TAP version 13\n1..3\n", 0), 0u) << tap.out;
}

// The shares of one exploring, run apart as each task of a batch job runs one, are one
// target once merged: their operations add up, each share is named with its host, and a
// kind found names the clients that met it; the shares' files and reproducers do not clash.
TEST(KestMerge, JoinsTheSharesOfOneRunFromTheirReports)
{
    TempDir dir("kest-merge-shares");
    std::vector<std::string> reports;
    for (const char *client : {"1/2", "2/2"}) {
        // The shares differ in --client alone and save their reproducers in one folder, which is
        // what lets the last checks see whether the names clash.
        Outcome o = runKest({"explore", "--client", client, "--seed", "5", "--ops", "100", "--reproducers", dir.path(),
                             "--json"},
                            {"KEST_FAULTS=Pwrite=zerotail"});
        ASSERT_EQ(o.status, 1) << "the planted fault is found: " << o.err;
        // client[0] is the digit before the slash, which gives share-1.json and share-2.json;
        // "1/2" whole would add a folder to the path.
        reports.push_back(dir.path() + "/share-" + std::string(1, client[0]) + ".json");
        std::ofstream(reports.back()) << o.out;
    }
    Outcome m = runKest({"merge", "--json", reports[0], reports[1]});
    ASSERT_EQ(m.end, Outcome::End::Exited) << describe(m);
    EXPECT_EQ(m.status, 1) << m.err;
    const std::string json = dir.path() + "/merged.json";
    std::ofstream(json) << m.out;
    Command python;
    python.program = findInPath("python3");
    // bool() turns the host into True, since its name differs from machine to machine. The second
    // line printed is a sorted list without duplicates, so a reason met in several cases stands
    // there once.
    python.args = {"python3", "-c",
                   "import json, sys\n"
                   "d = json.load(open(sys.argv[1]))\n"
                   "x = d['explore']\n"
                   "print(x['operations'], len(x['shares']), ' '.join(str(s['client']) + '/' + str(s['clients']) + "
                   "'@' + str(bool(s['host'])) for s in x['shares']))\n"
                   "print(sorted({r for c in d['cases'] for r in c['reasons'] if r.startswith('met by ')}))\n",
                   json};
    python.env = environmentWith({});
    const Outcome read = kest::run(python, std::chrono::seconds(60));
    ASSERT_EQ(read.status, 0) << read.err << m.out.substr(0, 1000);
    // 100 operations from each of the 2 shares make 200. Cutting at the first newline leaves the
    // list of reasons to the next checks.
    EXPECT_EQ(read.out.substr(0, read.out.find('\n')), "200 2 1/2@True 2/2@True") << read.out;
    // The opening quote comes from the way Python prints a list of strings; the text stops before
    // the host's name, which varies.
    EXPECT_NE(read.out.find("'met by client 1/2 on "), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("'met by client 2/2 on "), std::string::npos) << read.out;
    std::size_t first = 0, second = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        // The comparison adds 0 or 1. The reports in the same folder begin with "share-" or
        // "merged", so they are not counted.
        first += name.rfind("client-1-", 0) == 0;
        second += name.rfind("client-2-", 0) == 0;
    }
    EXPECT_GT(first, 0u) << "each share saves its reproducers under its own name";
    EXPECT_GT(second, 0u);
}

// What kest merge cannot use is said in one line, with the usage status.
TEST(KestMerge, RefusesWhatItCannotMergeInOneLine)
{
    TempDir dir("kest-merge-refused");
    const std::string report = dir.path() + "/run.json";
    // Well-formed JSON with a version other than this kest's and no cases: enough to reach the
    // version check, and an existing file for the refusals of --config and --only.
    std::ofstream(report) << "{\"kest_version\": \"0.0.1\", \"cases\": []}";
    const struct {
        std::vector<std::string> args;
        std::string says;
    } refused[] = {
        {{"merge"}, "kest: kest merge needs the --json reports to merge: kest merge REPORT...\n"},
        {{"merge", "--config", "plain", report}, "kest: --config does not go with kest merge\n"},
        {{"merge", "--only", "kesthead", report}, "kest: --only does not go with kest merge\n"},
        {{"merge", dir.path() + "/missing.json"}, "kest: cannot read the report " + dir.path() + "/missing.json\n"},
        {{"merge", report}, "kest: the report " + report + " comes from kest 0.0.1, and this is kest "},
    };
    // Each text is matched as a prefix. The first four end with a newline and so fix the whole
    // line; the last stops before this kest's own version, which changes with releases.
    for (const auto &r : refused) {
        SCOPED_TRACE(r.says);
        Outcome o = runKest(r.args);
        ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err.rfind(r.says, 0), 0u) << o.err;
        // The prefix test does not see what follows, so the count of newlines rules out a second
        // line.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_EQ(o.out, "");
    }
}

} // namespace
} // namespace kest::test
