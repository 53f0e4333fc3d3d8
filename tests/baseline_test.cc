// An earlier run as a baseline: its JSON report read back, refused when it is none of
// kest's, and a new run's cells marked as the same or moved.
#include "harness.hh"
#include "cli/baseline.hh"
#include "report/report.hh"
#include "tools/text.hh"

#include <fstream>
#include <stdexcept>

namespace kest::test {
namespace {

// Only the name and the verdict are set, since these tests match cases by name and compare
// verdicts. The other fields keep whatever `CaseResult` starts them with.
CaseResult caseWith(const std::string &name, Verdict verdict)
{
    CaseResult r;
    r.name = name;
    r.verdict = verdict;
    return r;
}

// Builds a target that ran when `notRun` is left out, or one that did not when a reason is given.
// Callers that give a reason pass no cases, which is how these tests model a dead target.
TargetResult targetWith(const std::string &name, std::vector<CaseResult> cases, std::string notRun = "")
{
    TargetResult t;
    t.name = name;
    t.service = "fake service " + name;
    t.cases = std::move(cases);
    // Counted from `t.cases`, not from the parameter, which has been moved from by now. Moving
    // this line above the move would mean counting `cases` instead.
    t.chosen = t.cases.size();
    t.notRun = std::move(notRun);
    return t;
}

class BaselineFile : public ::testing::Test {
protected:
    // Each call overwrites the same file, so a test that needs two baselines at once cannot use
    // this helper for both.
    std::string put(const std::string &text) const
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the caller opens the path to read it.
        std::ofstream(path) << text;
        return path;
    }
    // Why reading `text` as a baseline fails ("" when it does not).
    std::string refusal(const std::string &text) const
    {
        try {
            // The result is dropped because only the exception matters. An exception that is not a
            // `std::runtime_error` passes through and fails the test, so this also holds the
            // reader to that type.
            readBaseline(put(text));
        } catch (const std::runtime_error &e) {
            return e.what();
        }
        return "";
    }
    // Must stay declared before `path`: members are initialised in declaration order, and `path`
    // is built from `dir.path()`.
    TempDir dir{"kest-baseline"};
    const std::string path = dir.path() + "/today.json";
};

// What kest's own JSON report says is what the baseline holds.
TEST_F(BaselineFile, ReadsBackTheJsonReportOfOneTarget)
{
    // One case for each of three verdicts, so the round trip checks the words PASS, FAIL and NOTE
    // as the writer spells them. The target has no name, and its cases are expected under an empty
    // outer key.
    const TargetResult run = targetWith(
        "", {caseWith("kesthead-0-bytes", Verdict::Pass), caseWith("kestpatch-10000-bytes", Verdict::Fail),
             caseWith("kestkill-abandoned", Verdict::Note)});
    const Baseline b = readBaseline(put(makeWriter("json")->document({run})));
    EXPECT_EQ(b.path, path);
    EXPECT_EQ(b.verdicts, (std::map<std::string, std::map<std::string, std::string>>{
                              {"", {{"kesthead-0-bytes", "PASS"}, {"kestpatch-10000-bytes", "FAIL"},
                                    {"kestkill-abandoned", "NOTE"}}}}));
    EXPECT_TRUE(b.notRun.empty());
}

// Two targets share the case name `kesthead-0-bytes` with opposite verdicts, so a reader that
// merged cases across targets would lose one of them.
TEST_F(BaselineFile, ReadsBackTheJsonReportOfSeveralTargets)
{
    const std::vector<TargetResult> run = {
        targetWith("plain", {caseWith("kesthead-0-bytes", Verdict::Pass)}),
        targetWith("tls", {caseWith("kesthead-0-bytes", Verdict::Fail), caseWith("kestcut-usage", Verdict::Pass)}),
        targetWith("dead", {}, "cannot use root://dead//: cannot connect"),
    };
    const Baseline b = readBaseline(put(makeWriter("json", WriterSettings{false, false, false, {"plain", "tls", "dead"}})->document(run)));
    // `dead` must have no entry here, not even an empty one. It appears only in `notRun`, as a
    // flag without the reason text.
    EXPECT_EQ(b.verdicts, (std::map<std::string, std::map<std::string, std::string>>{
                              {"plain", {{"kesthead-0-bytes", "PASS"}}},
                              {"tls", {{"kesthead-0-bytes", "FAIL"}, {"kestcut-usage", "PASS"}}}}));
    EXPECT_EQ(b.notRun, (std::map<std::string, bool>{{"dead", true}}));
}

// What is refused, and the one line that says why.
struct Refused {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // characters googletest accepts there.
    const char *name;
    std::string text; // "{v}" stands for this kest's version
    std::string says; // "{file}" stands for the file
};

// `BaselineFile` already derives from `::testing::Test`, so only the parameter interface is added.
// `TestWithParam` would bring in a second `Test` base.
class BaselineRefused : public BaselineFile, public ::testing::WithParamInterface<Refused> {};

TEST_P(BaselineRefused, InOneLineSayingWhy)
{
    // The path lies in a temporary directory known only once the fixture exists, so the rows carry
    // a placeholder that is filled in here.
    const std::string says = replaceAll(GetParam().says, "{file}", path);
    const std::string why = refusal(replaceAll(GetParam().text, "{v}", KEST_VERSION));
    EXPECT_EQ(why, says);
    // The escape `\n` in a row's JSON decodes to a real line feed, so this catches a message that
    // passes a name or verdict on unescaped.
    EXPECT_EQ(why.find('\n'), std::string::npos);
}

// Still holds the `{file}` placeholder, so a test that uses it outside the rows has to replace
// that itself.
const std::string notAReport = "the baseline {file} is not a kest --json report: ";

// Bytes, cases and targets are numbered from 1. Empty text goes wrong at byte 1; `{"cases": [` is
// 11 bytes long, so it breaks off at byte 12, which is also where the stray `}` of the next row
// stands. Rows about cases or targets carry `{v}`, because a report from another version is
// refused for that alone. A name follows the number in brackets once it is known.
INSTANTIATE_TEST_SUITE_P(
    Files, BaselineRefused,
    ::testing::Values(
        Refused{"Empty", "", notAReport + "its JSON breaks off or goes wrong at byte 1"},
        Refused{"BrokenOff", R"({"cases": [)", notAReport + "its JSON breaks off or goes wrong at byte 12"},
        Refused{"GoesWrong", R"({"cases": [}])", notAReport + "its JSON breaks off or goes wrong at byte 12"},
        Refused{"NotAnObject", "[1, 2]", notAReport + "it has no kest_version"},
        Refused{"NoVersion", R"({"cases": []})", notAReport + "it has no kest_version"},
        Refused{"VersionNotText", R"({"kest_version": 1, "cases": []})", notAReport + "it has no kest_version"},
        Refused{"OtherVersion", R"({"kest_version": "0.0.1", "cases": []})",
                "the baseline {file} comes from kest 0.0.1, and this is kest " KEST_VERSION
                ": write a new one with kest --json"},
        Refused{"NoCases", R"({"kest_version": "{v}"})", notAReport + "it has no cases"},
        Refused{"CasesNotAList", R"({"kest_version": "{v}", "cases": {}})", notAReport + "it has no cases"},
        Refused{"CaseWithoutName", R"({"kest_version": "{v}", "cases": [{"verdict": "PASS"}]})",
                notAReport + "case 1 has no name"},
        Refused{"CaseWithoutVerdict", R"({"kest_version": "{v}", "cases": [{"name": "a", "verdict": "PASS"}, {"name": "b"}]})",
                notAReport + "case 2 has no verdict"},
        Refused{"OtherVerdict",
                R"({"kest_version": "{v}", "cases": [{"name": "a", "verdict": "PASS"}, {"name": "b", "verdict": "SKIP"}]})",
                notAReport + "case 2 (b) has the verdict \"SKIP\", not PASS, FAIL, NOTE, XFAIL or XPASS"},
        Refused{"VerdictInLowerCase", R"({"kest_version": "{v}", "cases": [{"name": "a", "verdict": "pass"}]})",
                notAReport + "case 1 (a) has the verdict \"pass\", not PASS, FAIL, NOTE, XFAIL or XPASS"},
        Refused{"TargetsNotAList", R"({"kest_version": "{v}", "targets": 3})", notAReport + "it has no targets"},
        Refused{"TargetWithoutName", R"({"kest_version": "{v}", "targets": [{"cases": []}]})",
                notAReport + "target 1 has no name"},
        Refused{"TargetWithoutCases", R"({"kest_version": "{v}", "targets": [{"name": "a", "cases": []}, {"name": "b"}]})",
                notAReport + "target 2 (b) has no cases"},
        Refused{"OtherVerdictInATarget",
                R"({"kest_version": "{v}", "targets": [{"name": "t", "cases": [{"name": "a", "verdict": "MAYBE"}]}]})",
                notAReport + "case 1 of target 1 (t) (a) has the verdict \"MAYBE\", not PASS, FAIL, NOTE, XFAIL or XPASS"},
        // Control bytes in a value are shown escaped, on the one line.
        Refused{"VerdictWithANewline", R"({"kest_version": "{v}", "cases": [{"name": "a\nb", "verdict": "X\nY"}]})",
                notAReport + "case 1 (a\\nb) has the verdict \"X\\nY\", not PASS, FAIL, NOTE, XFAIL or XPASS"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BaselineFile, ThatIsMissingOrAFolderIsRefused)
{
    // An empty file that exists is a fault in its JSON, unlike the missing file below, which gets
    // a message of its own.
    EXPECT_EQ(refusal(""), replaceAll(notAReport, "{file}", path) + "its JSON breaks off or goes wrong at byte 1");
    try {
        readBaseline(dir.path() + "/missing.json");
        // Reached only when the call returns. Without it, a reader that accepted the path would
        // let the test pass, as the check on the message would never run.
        ADD_FAILURE() << "a missing baseline is read";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "cannot read the baseline " + dir.path() + "/missing.json");
    }
    try {
        // On Linux a directory can be opened for reading and fails only on the read, so the
        // message has to name this case apart from an unreadable file.
        readBaseline(dir.path());
        ADD_FAILURE() << "a folder is read as a baseline";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()),
                  "the baseline " + dir.path() + " is a directory; name a kest --json report");
    }
}

// ---- a run against it ------------------------------------------------------------------

Baseline baselineOf(std::map<std::string, std::map<std::string, std::string>> verdicts,
                    std::map<std::string, bool> notRun = {})
{
    // `path` stays unset, as the comparisons below are given the verdicts directly and read no
    // file.
    Baseline b;
    b.verdicts = std::move(verdicts);
    b.notRun = std::move(notRun);
    return b;
}

TEST(CompareWithBaseline, MarksEachCaseAndCountsWhatMoved)
{
    // Not const, because the comparison writes its marks into the cases of the run it is given.
    std::vector<TargetResult> run = {targetWith(
        "", {caseWith("same-pass", Verdict::Pass), caseWith("same-fail", Verdict::Fail),
             caseWith("now-fails", Verdict::Fail), caseWith("now-passes", Verdict::Pass),
             caseWith("now-a-note", Verdict::Note), caseWith("new-case", Verdict::Pass)})};
    const Baseline b = baselineOf({{"", {{"same-pass", "PASS"}, {"same-fail", "FAIL"}, {"now-fails", "PASS"},
                                          {"now-passes", "FAIL"}, {"now-a-note", "PASS"}, {"gone-case", "PASS"}}}});
    // The four are `now-fails`, `now-passes`, `now-a-note` and `new-case`. Any change of verdict
    // counts, for better or worse, and so does a case the baseline lacks; `gone-case`, found only
    // in the baseline, does not.
    EXPECT_EQ(compareWithBaseline(run, b), 4u);
    std::vector<std::pair<std::string, bool>> marks;
    for (const CaseResult &r : run[0].cases) marks.emplace_back(r.baseline, r.moved());
    EXPECT_EQ(marks, (std::vector<std::pair<std::string, bool>>{
                         {"PASS", false}, {"FAIL", false}, {"PASS", true}, {"FAIL", true}, {"PASS", true}, {"new", true}}));
}

// Targets are matched by name: one the baseline lacks, or had not run, has only new cases.
TEST(CompareWithBaseline, MatchesTargetsByName)
{
    std::vector<TargetResult> run = {targetWith("plain", {caseWith("a", Verdict::Pass)}),
                                     targetWith("added", {caseWith("a", Verdict::Pass)}),
                                     targetWith("back", {caseWith("a", Verdict::Fail)})};
    const Baseline b = baselineOf({{"plain", {{"a", "PASS"}}}, {"other", {{"a", "FAIL"}}}}, {{"back", true}});
    // `added` and `back` give one new case each, while `plain` is unchanged. The baseline's
    // `other` has no partner in the run and adds nothing.
    EXPECT_EQ(compareWithBaseline(run, b), 2u);
    EXPECT_EQ(run[0].cases[0].baseline, "PASS");
    EXPECT_EQ(run[1].cases[0].baseline, "new");
    EXPECT_EQ(run[2].cases[0].baseline, "new");
}

// A target that does not run now: no news when it did not run then either, a moved cell
// when it did.
TEST(CompareWithBaseline, ATargetNotRunMovesOnlyWhenItRanBefore)
{
    std::vector<TargetResult> run = {targetWith("still-dead", {}, "cannot connect"),
                                     targetWith("now-dead", {}, "cannot connect")};
    const Baseline b = baselineOf({{"now-dead", {{"a", "PASS"}}}}, {{"still-dead", true}});
    // A target that stopped running counts once as a whole: `now-dead` has no cases to mark, yet
    // gives the 1, and `still-dead` gives 0.
    EXPECT_EQ(compareWithBaseline(run, b), 1u);
    EXPECT_TRUE(run[0].notRunBefore);
    EXPECT_FALSE(run[1].notRunBefore);
}

TEST(CompareWithBaseline, AnEmptyRunMovesNothing)
{
    std::vector<TargetResult> run;
    // The count follows the run, not the baseline, so the baseline's case `a` is not reported as
    // lost.
    EXPECT_EQ(compareWithBaseline(run, baselineOf({{"", {{"a", "PASS"}}}})), 0u);
}

} // namespace
} // namespace kest::test
