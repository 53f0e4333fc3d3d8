// What the profiles make of a run on real configurations: known deviations leave it
// green, with their reasons in every format; --strict, a probe gone wrong and an entry
// that no longer holds each make it fail.
#include "harness.hh"

#include <sys/stat.h>

#include <fstream>
#include <regex>

namespace kest::test {
namespace {

using namespace std::chrono_literals;

// Three configurations and three cases: one that passes everywhere, one that persist-on-
// close and the cache deviate on, one the cache deviates on.
const std::vector<std::string> some = {"--config", "plain,posc,xcache", "--only",
                                       "kesthead-0-bytes,kestkill-abandoned,kestpatch-1000-bytes"};

// Returns a copy of the shared arguments with `more` behind them. The shared list ends with the
// value of --only, so what is added must begin with an option of its own or with a target.
std::vector<std::string> with(std::vector<std::string> more)
{
    std::vector<std::string> args = some;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Runs a helper tool such as python3 or prove, found through PATH, for at most 120 s. The
// arguments are the whole argv, so callers repeat the program's name as the first of them.
Outcome run(const std::string &program, std::vector<std::string> args)
{
    Command cmd;
    cmd.program = findInPath(program);
    cmd.args = std::move(args);
    cmd.env = environmentWith({});
    return kest::run(cmd, 120s);
}

// One run gives the matrix, the JUnit file and the HTML page. JSON and TAP take standard output
// themselves, so each has a run of its own over the same cases.
TEST(Profiles, KnownDeviationsLeaveTheRunGreenAndEveryFormatGivesTheirReasons)
{
    TempDir dir("kest-profiles");
    chmod(dir.path().c_str(), 0755); // Chromium may read it as another user
    const std::string json = dir.path() + "/r.json", junit = dir.path() + "/r.xml", page = dir.path() + "/r.html";
    // With --junit and --html the text still goes to standard output, so these three formats
    // describe the same run and can be compared with each other.
    Outcome text = runKest(with({"--junit", junit, "--html", page}), {}, 180s);
    ASSERT_EQ(text.end, Outcome::End::Exited) << describe(text);
    // The columns follow --config: plain, posc, xcache. The abandoned file is a note on plain,
    // while posc and xcache deviate for different reasons and so carry different numbers.
    EXPECT_EQ(text.status, 0) << text.out << text.err;
    // The matrix marks each known cell with its reason's number, listed under it.
    EXPECT_TRUE(std::regex_search(text.out, std::regex("\nkestkill-abandoned +NOTE +XFAIL\\[2\\] +XFAIL\\[1\\]\n"))) << text.out;
    // The same [1] as in the row above: a number belongs to a reason, not to a case, so the
    // cache's one reason serves both of its cells.
    EXPECT_TRUE(std::regex_search(text.out, std::regex("\nkestpatch-1000-bytes +PASS +PASS +XFAIL\\[1\\]\n"))) << text.out;
    // The line number within posc.profile is left open, so that editing the profile does not break
    // this test.
    EXPECT_TRUE(std::regex_search(text.out, std::regex("\n  \\[2\\] persist-on-close removes a file whose writer died[^\n]* "
                                                       "\\(posc\\.profile:[0-9]+\\)\n      posc/kestkill-abandoned\n")))
        << text.out;
    // A reason shared by several cases is printed once, with all its cases on the line below it.
    EXPECT_TRUE(std::regex_search(text.out, std::regex("\n  \\[1\\] the file cache takes no write[^\n]*\n      "
                                                       "xcache/kestpatch-1000-bytes, xcache/kestkill-abandoned\n")))
        << text.out;
    // The counts add up to the 3 cases: kesthead-0-bytes passed, and the two writing cases are
    // counted as known deviations, neither as failures nor as notes.
    EXPECT_NE(text.out.find("\nkest: xcache: 3 cases: 1 passed, 0 failed, 0 notes, 2 known deviations in "),
              std::string::npos)
        << text.out;
    // The newline before FAIL and the space after it tie this to a line that opens with the word,
    // so the XFAIL cells of the matrix do not match.
    EXPECT_EQ(text.out.find("\nFAIL "), std::string::npos) << "no failure block: " << text.out;

    // JSON: the verdict and what the profile says, per case.
    Outcome jsonRun = runKest(with({"--json"}), {}, 180s);
    EXPECT_EQ(jsonRun.status, 0) << jsonRun.err;
    std::ofstream(json) << jsonRun.out;
    // Prints a line for each case: target, case, verdict, then the expected outcome and the
    // profile's file name, or "-" where nothing is known. The split at ":" drops the line number,
    // so an entry at posc.profile:7 would read posc.profile. A summary line of three counts ends
    // it.
    Outcome j = run("python3", {"python3", "-c", R"(
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
for t in d["targets"]:
    for c in t["cases"]:
        k = c.get("known")
        print(t["name"], c["name"], c["verdict"], k["outcome"] + "|" + k["profile"].split(":")[0] if k else "-")
print("summary", d["summary"]["known"], d["summary"]["unexpected_passes"], d["summary"]["failed"])
)", json});
    // Python ends with another status when the output is not JSON or lacks a key the script reads,
    // so the checks below would have nothing to go by.
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_NE(j.out.find("posc kestkill-abandoned XFAIL FAIL (file missing)|posc.profile\n"), std::string::npos) << j.out;
    EXPECT_NE(j.out.find("xcache kestpatch-1000-bytes XFAIL FAIL (refused)|xcache.profile\n"), std::string::npos) << j.out;
    EXPECT_NE(j.out.find("plain kestkill-abandoned NOTE -\n"), std::string::npos) << j.out;
    // The three known ones are kestkill-abandoned on posc and on xcache, and kestpatch-1000-bytes
    // on xcache. Unexpected passes and failures are both 0.
    EXPECT_NE(j.out.find("summary 3 0 0\n"), std::string::npos) << j.out;

    // JUnit: a known deviation is a skipped testcase with its reason, valid by the schema.
    Outcome lint = run("xmllint", {"xmllint", "--noout", "--schema", std::string(KEST_TEST_DATA_DIR) + "/junit-10.xsd", junit});
    EXPECT_EQ(lint.status, 0) << lint.err;
    const std::string xml = slurp(junit);
    // The raw string needs its own delimiter, re, because the pattern holds a parenthesis followed
    // by a quote, which would end a plain one. It also spans two lines, so the line break and the
    // indentation before the skipped element are part of what is matched.
    EXPECT_TRUE(std::regex_search(xml, std::regex(R"re(<testcase classname="kest.kestkill" name="kestkill-abandoned" time="[0-9.]+">
      <skipped message="known: persist-on-close removes a file whose writer died[^"]*\(posc.profile:[0-9]+\)"/>)re")))
        << xml;
    // The cache's two known deviations count as skipped in the suite's attributes, and failures
    // stays 0, so a reader of the totals alone sees no failure either.
    EXPECT_TRUE(std::regex_search(xml, std::regex(R"(<testsuite name="kest.xcache" tests="3" failures="0" errors="0" skipped="2")")))
        << xml;

    // TAP: "not ok ... # TODO known: REASON", which prove passes.
    Outcome tap = runKest(with({"--tap"}), {}, 180s);
    EXPECT_EQ(tap.status, 0) << tap.err;
    EXPECT_TRUE(std::regex_search(tap.out, std::regex("\nnot ok [0-9]+ - posc/kestkill-abandoned # TODO known: persist-on-close "
                                                      "removes a file whose writer died[^\n]*\n# known \\(posc.profile:")))
        << tap.out;
    const std::string tapFile = dir.path() + "/r.tap";
    std::ofstream(tapFile) << tap.out;
    // With --exec cat, prove runs cat on the saved file as if it were the test script, so a real
    // TAP reader judges exactly what kest printed.
    Outcome prove = run("prove", {"prove", "--exec", "cat", tapFile});
    EXPECT_EQ(prove.status, 0) << prove.out << prove.err;
    EXPECT_NE(prove.out.find("Result: PASS"), std::string::npos) << prove.out;

    // HTML, as Chromium shows it: the known deviations apart from the failures, each
    // with its reason, and the cells link to them.
    ASSERT_FALSE(findInPath("chromium").empty()) << "chromium is not installed: run ./scripts/install-deps tests";
    TempDir browser("kest-chromium");
    // --dump-dom prints the document after its scripts have run, so the checks below see the page
    // as a browser builds it, not only the file's source.
    Outcome dom = headlessChromium(browser.path(), {"--dump-dom"}, page);
    ASSERT_EQ(dom.status, 0) << dom.err.substr(0, 2000);
    // The heading is the verdict of the whole run: the note on plain sets it, and the known
    // deviations do not raise it to a failure.
    EXPECT_NE(dom.out.find("<h1>NOTE</h1>"), std::string::npos) << "not a failure";
    EXPECT_EQ(dom.out.find("<h2>Failures</h2>"), std::string::npos);
    EXPECT_NE(dom.out.find("<h2>Known deviations</h2>"), std::string::npos) << dom.out.substr(0, 3000);
    // The anchor writes posc/kestkill-abandoned with an underscore for the slash. The link here
    // and the row's id checked next must stay the same, or the cell leads nowhere.
    EXPECT_TRUE(std::regex_search(dom.out, std::regex(R"(<td class="XFAIL"><a href="#known-case-posc_kestkill-abandoned">XFAIL</a></td>)")))
        << dom.out.substr(0, 3000);
    EXPECT_TRUE(std::regex_search(dom.out, std::regex(R"(<tr id="known-case-posc_kestkill-abandoned"><td>posc/kestkill-abandoned</td><td>FAIL \(file missing\)</td><td>persist-on-close removes)")))
        << dom.out;
}

TEST(Profiles, StrictCountsKnownDeviationsAsFailuresWithTheirReasons)
{
    Outcome o = runKest(with({"--strict"}), {}, 180s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 1) << o.out;
    // The same cells that read XFAIL[2] and XFAIL[1] without --strict are plain failures here,
    // with no number.
    EXPECT_TRUE(std::regex_search(o.out, std::regex("\nkestkill-abandoned +NOTE +FAIL +FAIL\n"))) << o.out;
    // The repeated group passes over indented lines only, so the "known:" line has to stand in
    // this case's own failure block and not in a later one.
    EXPECT_TRUE(std::regex_search(o.out, std::regex("\nFAIL posc/kestkill-abandoned\n(  [^\n]*\n)*  known: +FAIL \\(file missing\\): "
                                                    "persist-on-close removes")))
        << o.out;
    // As a monitoring check the same run ends with 2, CRITICAL, since status 1 means a WARNING
    // there.
    Outcome nagios = runKest(with({"--strict", "--nagios"}), {}, 180s);
    EXPECT_EQ(nagios.status, 2) << nagios.out;
}

TEST(Profiles, AnEntryThatNoLongerHoldsIsAnUnexpectedPass)
{
    TempDir dir("kest-profiles");
    const std::string stale = dir.path() + "/site.profile";
    std::ofstream(stale) << "# what this site expects\n"
                            "plain/kestpatch-1000-bytes   FAIL status 255   an old server refused it\n";
    Outcome o = runKest(with({"--profile", stale}), {}, 180s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 1) << o.out;
    // The given profile adds to the built-in ones: the cache's deviation is still known, and posc,
    // which the entry does not name, has an ordinary pass.
    EXPECT_TRUE(std::regex_search(o.out, std::regex("\nkestpatch-1000-bytes +XPASS +PASS +XFAIL\\[1\\]\n"))) << o.out;
    EXPECT_NE(o.out.find("  reason:           the profile is out of date: it expects FAIL (status 255) here (" + stale +
                         ":2: an old server refused it), and the case passed\n"),
              std::string::npos)
        << o.out;
    // The unexpected pass is counted apart from the passes: 1 passed, 1 note and 1 unexpected pass
    // make the 3 cases.
    EXPECT_NE(o.out.find("\nkest: plain: 3 cases: 1 passed, 0 failed, 1 note, 1 unexpected pass in "), std::string::npos) << o.out;

    // A monitoring check: a WARNING, the profile is out of date.
    Outcome nagios = runKest(with({"--profile", stale, "--nagios"}), {}, 180s);
    EXPECT_EQ(nagios.status, 1) << nagios.out;
    EXPECT_NE(nagios.out.find("1 unexpected pass (kestpatch-1000-bytes; the profile is out of date)"), std::string::npos)
        << nagios.out;
    // TAP: "ok ... # TODO", which prove reports as unexpectedly succeeded.
    Outcome tap = runKest(with({"--profile", stale, "--tap"}), {}, 180s);
    // The case is number 2 although --only names it third: the numbering does not follow the order
    // of that option.
    EXPECT_NE(tap.out.find("\nok 2 - plain/kestpatch-1000-bytes # TODO the profile expects FAIL (status 255)\n"), std::string::npos)
        << tap.out;
}

TEST(Profiles, ABrokenProbeFailsWhereItsCasesAreKnownToo)
{
    TempDir probes("kest-profile-probes");
    linkProbes(probes.path(), {"kestpatch"}); // it writes wrong bytes, and ends with status 0
    Outcome o = runKest({"--probes", probes.path(), "--config", "plain,xcache", "--only", "kestpatch-1000-bytes"}, {}, 180s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 1) << o.out;
    // The cache's entry expects a refusal, but this probe ends with status 0 and leaves wrong
    // bytes, so the cell is FAIL, not XFAIL, just as on plain.
    EXPECT_TRUE(std::regex_search(o.out, std::regex("\nkestpatch-1000-bytes +FAIL +FAIL\n"))) << o.out;
    EXPECT_NE(o.out.find("not the known deviation: the profile expects FAIL (refused) (xcache.profile:"), std::string::npos)
        << o.out;
}

// A known deviation names what fails; whatever else fails is still judged: a case whose
// file holds wrong bytes is a failure where its ending is known, as it is elsewhere.
TEST(Profiles, WrongBytesFailWhereADeviationIsKnown)
{
    const struct {
        const char *what, *configs, *caseName, *known, *line;
        std::vector<std::string> env;   // the probes' settings
        std::set<std::string> standIns; // probes replaced by the wrong one
    } rows[] = {
        {"a write garbled, on a service without truncation", "http,plain", "kestgrow-new-file", "http",
         "not the known deviation: the profile expects FAIL (file size 4096) (http.profile:", {"KEST_FAULTS=Pwrite=flip"}, {}},
        {"a killed writer that left other bytes, where a killed writer's file goes", "posc,plain", "kestkill-abandoned", "posc",
         "not the known deviation: the profile expects FAIL (file missing) (posc.profile:", {}, {"kestkill"}},
    };
    for (const auto &row : rows) {
        TempDir probes("kest-profile-probes");
        // An empty set replaces nothing, so the first row runs the real probes and relies on
        // KEST_FAULTS alone.
        linkProbes(probes.path(), row.standIns);
        Outcome o = runKest({"--probes", probes.path(), "--config", row.configs, "--only", row.caseName}, row.env, 180s);
        ASSERT_EQ(o.end, Outcome::End::Exited) << row.what << ": " << describe(o);
        EXPECT_EQ(o.status, 1) << row.what << ": " << o.out;
        // Both columns must fail: plain shows that the bytes are judged wrong where no deviation
        // is known, and the other that the known one does not hide it.
        EXPECT_TRUE(std::regex_search(o.out, std::regex("\n" + std::string(row.caseName) + " +FAIL +FAIL\n")))
            << row.what << ": " << o.out;
        EXPECT_NE(o.out.find(row.line), std::string::npos) << row.what << ": " << o.out;
        EXPECT_EQ(o.out.find("XFAIL"), std::string::npos) << row.what << ": " << o.out;
    }
}

TEST(Profiles, ABadProfileIsOneLineAndStatusTwo)
{
    TempDir dir("kest-profiles");
    // `why` is what follows the profile's path in the message, beginning with the line number: the
    // second row opens with a comment line, so its error is at ":2:".
    struct Bad {
        const char *text, *why;
    } table[] = {
        {"kestpatch-1000-bytes FAIL status 255\n", ":1: the line gives no reason: say why the outcome is expected"},
        {"# one\nkestpatch-1000-bytes MAYBE it might\n", ":2: the outcome \"MAYBE\" is not FAIL or found"},
        {"kestpatch-10-bytes FAIL status 1 a typo\n",
         ":1: no case named kestpatch-10-bytes (see kest --list; a kind of finding of kest explore is \"found\")"},
        {"kestpatch-1000-bytes FAIL it fails somehow\n",
         ":1: a FAIL line names what fails: status N, signal N, hung, stderr \"TEXT\", file unchanged, file missing, "
         "file size N or refused"},
        {"kesthead-1-byte found stale a case\n",
         ":1: kesthead-1-byte is a case: say how it fails (FAIL status N, file unchanged, ...), not found"},
        {"explored found stale hides a fault\n",
         ":1: explored says what kest explore ran, and a service fault there is never known: name a kind of finding"},
        {"fstat-after-truncate found stale a typo\n",
         ":1: kest explore has no kind of finding named fstat-after-truncate (see the kinds in kest's manual)"},
    };
    for (const Bad &b : table) {
        const std::string path = dir.path() + "/bad.profile";
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before kest starts. Opening it truncates the file, so nothing of the previous row
        // remains.
        std::ofstream(path) << b.text;
        Outcome o = runKest({"--profile", path, "--only", "kesthead-0-bytes"});
        // Status 2 sets a profile that cannot be used apart from status 1, a run whose cases
        // failed.
        EXPECT_EQ(o.status, 2) << b.text << o.out;
        // The whole of standard error is compared, so a second message or a missing newline fails
        // as well.
        EXPECT_EQ(o.err, "kest: " + path + b.why + "\n") << b.text;
        EXPECT_EQ(o.out, "") << b.text;
    }
}

} // namespace
} // namespace kest::test
