// Judging a case apart from running it: how its probe ended and what it printed, what its
// file holds, and the verdict those make.
#include "run/case_run.hh"
#include "tools/text.hh"

#include <gtest/gtest.h>

namespace kest::test {
namespace {

// The outcome of a probe that ended by itself. The streams default to empty, so `exited(0)` alone
// is what a case expecting status 0 and silence wants; a row that passes text is about that text.
Outcome exited(int status, std::string err = "", std::string out = "")
{
    Outcome o;
    o.end = Outcome::End::Exited;
    o.status = status;
    o.err = std::move(err);
    o.out = std::move(out);
    return o;
}

// The outcome of a probe that did not exit by itself: killed by a signal, over its time limit, or
// stopped with the run. `signal` counts only with `Signaled`; the other ends pass 0. Standard
// output cannot be set here, so these rows can give reasons about the ending and standard error
// alone.
Outcome ended(Outcome::End end, int signal = 0, std::string err = "")
{
    Outcome o;
    o.end = end;
    o.signal = signal;
    o.err = std::move(err);
    return o;
}

// The case a probe is judged against. Its name and probe are fixed because no expected reason
// below quotes them. `err` is the message as a case states it, with `{url}` still in it; the text
// with the URL filled in goes to judgeProbe separately.
Case expecting(Ending end, std::string err = "")
{
    Case c;
    c.name = "kesthead-5000-bytes";
    c.probe = "kesthead";
    c.end = end;
    c.err = std::move(err);
    return c;
}

// An ending is a kind and a number, and both must match: `exited(9)` judged against `signal9`
// gives "ended with status 9, expected signal 9", though the numbers are equal.
const Ending status0{Ending::Kind::Status, 0};
const Ending status255{Ending::Kind::Status, 255};
const Ending signal9{Ending::Kind::Signal, 9};

// One row of the table: what the case expects, how the probe ended, and the reasons that must
// follow. `name` becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct ProbeRunJudged {
    const char *name;
    Case c;
    Outcome probe;
    std::string expectedErr; // the case's, its URL put in
    // Compared as a whole, so wording, number and order all count; an empty list means that
    // nothing was wrong.
    std::vector<std::string> reasons;
};

class JudgeProbe : public ::testing::TestWithParam<ProbeRunJudged> {};

TEST_P(JudgeProbe, GivesTheReasonsInOrder)
{
    const ProbeRunJudged &j = GetParam();
    // No probe runs and nothing waits here: the 60 s limit shows up only in the text of the rows
    // that hung. The message is compared with `expectedErr`, not with the case's own `err`, as
    // MissingMessage shows by leaving the latter empty.
    EXPECT_EQ(judgeProbe(j.c, j.probe, j.expectedErr, std::chrono::seconds(60)), j.reasons);
}

// Reasons come in a fixed order: the ending, standard error, standard output. Text that a probe
// printed is quoted with its control bytes and broken UTF-8 escaped, so byte 0x1B reads `\x1B` and
// a newline reads `\n`, which keeps a reason on one line.
INSTANTIATE_TEST_SUITE_P(
    Runs, JudgeProbe,
    ::testing::Values(
        ProbeRunJudged{"AsExpected", expecting(status0), exited(0), "", {}},
        ProbeRunJudged{"ExpectedStatusAndMessage", expecting(status255, "kesthead: {url}: missing\n"),
                       exited(255, "kesthead: root://h//f: missing\n"), "kesthead: root://h//f: missing\n", {}},
        ProbeRunJudged{"OtherStatus", expecting(status0), exited(3), "", {"ended with status 3, expected status 0"}},
        ProbeRunJudged{"KilledBySignal", expecting(status0), ended(Outcome::End::Signaled, 9), "",
                       {"ended with signal 9, expected status 0"}},
        ProbeRunJudged{"SignalExpected", expecting(signal9), ended(Outcome::End::Signaled, 9), "", {}},
        ProbeRunJudged{"OtherSignal", expecting(signal9), ended(Outcome::End::Signaled, 15), "",
                       {"ended with signal 15, expected signal 9"}},
        ProbeRunJudged{"StatusWhereASignalIsExpected", expecting(signal9), exited(9), "",
                       {"ended with status 9, expected signal 9"}},
        ProbeRunJudged{"Hung", expecting(status0), ended(Outcome::End::TimedOut), "",
                       {"hung: still running after 60 s, killed"}},
        // What a hung probe printed before it was killed is judged too.
        ProbeRunJudged{"HungAfterAMessage", expecting(status0), ended(Outcome::End::TimedOut, 0, "waiting\n"), "",
                       {"hung: still running after 60 s, killed", "standard error \"waiting\\n\", expected \"\""}},
        // A probe the run stopped is that alone, whatever it printed.
        ProbeRunJudged{"StoppedByTheRun", expecting(status0), ended(Outcome::End::Cancelled, 0, "half a line"), "",
                       {"stopped before its end: the run was stopped"}},
        ProbeRunJudged{"UnexpectedMessage", expecting(status0), exited(0, "kesthead: oops\n"), "",
                       {"standard error \"kesthead: oops\\n\", expected \"\""}},
        ProbeRunJudged{"MissingMessage", expecting(status255), exited(255), "kesthead: missing\n",
                       {"standard error \"\", expected \"kesthead: missing\\n\""}},
        ProbeRunJudged{"MessageWithControlBytes", expecting(status0), exited(0, "\x1b[31m\xff"), "",
                       {"standard error \"\\x1B[31m\\xFF\", expected \"\""}},
        ProbeRunJudged{"StandardOutput", expecting(status0), exited(0, "", "42\n"), "",
                       {"standard output \"42\\n\", expected nothing"}},
        ProbeRunJudged{"EverythingWrongInOrder", expecting(status0), exited(1, "e", "o"), "",
                       {"ended with status 1, expected status 0", "standard error \"e\", expected \"\"",
                        "standard output \"o\", expected nothing"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(JudgeProbe, NamesTheTimeLimitInWholeSeconds)
{
    const Outcome hung = ended(Outcome::End::TimedOut);
    EXPECT_EQ(judgeProbe(expecting(status0), hung, "", std::chrono::seconds(5)),
              std::vector<std::string>{"hung: still running after 5 s, killed"});
    // 2600 ms must read as 3 s: cutting off the fraction would give 2 and name a shorter limit
    // than the probe was given.
    EXPECT_EQ(judgeProbe(expecting(status0), hung, "", std::chrono::milliseconds(2600)),
              std::vector<std::string>{"hung: still running after 3 s, killed"});
}

// ---- the file --------------------------------------------------------------------------

Comparison agreeing(std::uint64_t size)
{
    Comparison c;
    c.expectedSize = c.seenSize = size;
    return c;
}

// A comparison that found a difference. The window's contents are fixed and have nothing to do
// with `difference`; they are there so that JudgeFile can check that the window reaches the
// result.
Comparison differing(std::uint64_t expected, std::uint64_t seen, std::string difference)
{
    Comparison c;
    c.expectedSize = expected;
    c.seenSize = seen;
    c.difference = std::move(difference);
    c.window = ByteWindow{16, "expected bytes", "seen bytes"};
    return c;
}

// The file side of a case. No content means that no file may exist, while an empty `Content{}`
// means that a file of 0 bytes must; the rows NoneExpectedNoneThere and ExpectedEmptyMissing keep
// the two apart.
Case withContent(std::optional<Content> content, bool abandoned = false)
{
    Case c = expecting(status0);
    c.content = std::move(content);
    c.abandoned = abandoned;
    return c;
}

// What was found at the file's place. No size means no file, whereas size 0 is a file that exists
// and is empty, which already fails a case that expects none.
FileFound found(std::optional<std::uint64_t> size, std::optional<Comparison> comparison = std::nullopt)
{
    FileFound f;
    f.size = size;
    f.comparison = std::move(comparison);
    return f;
}

// An abandoned file as found after reopening it: `refused` is why the first reopen failed.
FileFound abandonedFound(std::optional<std::uint64_t> size, std::optional<Comparison> comparison,
                         std::string refused = "", double waited = 0)
{
    FileFound f = found(size, std::move(comparison));
    // The case has an `abandoned` flag too, but this one decides: with the case's set and this one
    // not, as in AbandonedNotJudgedAsSuch, the file passes on being there, without a note.
    f.abandoned = true;
    f.reopenRefused = std::move(refused);
    f.reopenWaited = waited;
    return f;
}

// One row for judgeFile: the case, the file as found, and what the result must then hold. A row
// has reasons or a note or neither, never both.
struct FileJudged {
    const char *name;
    Case c;
    FileFound found;
    Verdict verdict;
    std::vector<std::string> reasons;
    std::string note;
    // Whether the result takes over the comparison's sizes. It is false where nothing was
    // compared, and also for a note, even though a comparison was made for it.
    bool sizesKnown;
};

class JudgeFile : public ::testing::TestWithParam<FileJudged> {};

TEST_P(JudgeFile, GivesTheVerdictTheReasonsAndTheSizes)
{
    const FileJudged &j = GetParam();
    CaseResult r;
    judgeFile(j.c, j.found, r);
    // This must follow judgeFile, since verdictOf works from the reasons and the note verdict that
    // judgeFile leaves in the result.
    r.verdict = verdictOf(r);
    EXPECT_EQ(r.verdict, j.verdict);
    EXPECT_EQ(r.reasons, j.reasons);
    EXPECT_EQ(r.note, j.note);
    EXPECT_EQ(r.sizesKnown, j.sizesKnown);
    if (j.sizesKnown && j.found.comparison) {
        EXPECT_EQ(r.expectedSize, j.found.comparison->expectedSize);
        EXPECT_EQ(r.seenSize, j.found.comparison->seenSize);
        EXPECT_EQ(r.window.has_value(), j.found.comparison->window.has_value());
        // EXPECT_EQ lets the test go on after a failure, so a window missing from the result must
        // not be read here.
        if (r.window) {
            EXPECT_EQ(r.window->seen, j.found.comparison->window->seen);
        }
    }
}

const Content bytes1024 = prepared(1024);
// Serves both as the comparison's difference and inside the expected text, so those rows check
// what judgeFile puts around it: "file: " for an ordinary file, "abandoned file: 0 bytes, " for an
// abandoned one.
const std::string sizeOnly = "size: expected 1024 bytes, seen 0 (the first 0 bytes agree)";

// An abandoned file may hold everything written or nothing: 1024 agreeing bytes or 0 bytes make a
// note, which also tells how reopening went, with the wait rounded (1.26 becomes 1.3 s). Anything
// between fails, even 512 bytes that all agree, and so does a full-length file with a changed
// byte. A failure leaves the reopening out, as AbandonedAltered shows with its "held".
INSTANTIATE_TEST_SUITE_P(
    Files, JudgeFile,
    ::testing::Values(
        FileJudged{"NoneExpectedNoneThere", withContent(std::nullopt), found(std::nullopt), Verdict::Pass, {}, "", false},
        FileJudged{"NoneExpectedOneThere", withContent(std::nullopt), found(12), Verdict::Fail,
                   {"a file of 12 bytes exists, expected none"}, "", false},
        FileJudged{"NoneExpectedAnEmptyOneThere", withContent(std::nullopt), found(0), Verdict::Fail,
                   {"a file of 0 bytes exists, expected none"}, "", false},
        FileJudged{"ExpectedMissing", withContent(bytes1024), found(std::nullopt), Verdict::Fail,
                   {"the file does not exist, expected 1024 bytes"}, "", false},
        FileJudged{"ExpectedEmptyMissing", withContent(Content{}), found(std::nullopt), Verdict::Fail,
                   {"the file does not exist, expected 0 bytes"}, "", false},
        FileJudged{"Agrees", withContent(bytes1024), found(1024, agreeing(1024)), Verdict::Pass, {}, "", true},
        FileJudged{"Differs", withContent(bytes1024), found(1024, differing(1024, 1024, "first difference at byte 20: expected 3, seen 0")),
                   Verdict::Fail, {"file: first difference at byte 20: expected 3, seen 0"}, "", true},
        FileJudged{"Shorter", withContent(bytes1024), found(0, differing(1024, 0, sizeOnly)), Verdict::Fail,
                   {"file: " + sizeOnly}, "", true},
        // An abandoned file whose probe did not end as expected is only looked for.
        FileJudged{"AbandonedNotJudgedAsSuch", withContent(bytes1024, true), found(1024), Verdict::Pass, {}, "", false},
        FileJudged{"AbandonedGone", withContent(bytes1024, true), abandonedFound(std::nullopt, std::nullopt),
                   Verdict::Fail, {"the file does not exist, expected 1024 bytes"}, "", false},
        FileJudged{"AbandonedAsWrittenReopenedAtOnce", withContent(bytes1024, true), abandonedFound(1024, agreeing(1024)),
                   Verdict::Note, {}, "abandoned file: 1024 bytes, as written; reopened for writing at once", false},
        FileJudged{"AbandonedAsWrittenReleasedLater", withContent(bytes1024, true),
                   abandonedFound(1024, agreeing(1024), "cannot open for writing: file is locked", 1.26),
                   Verdict::Note, {},
                   "abandoned file: 1024 bytes, as written; not reopened for writing at once: cannot open for "
                   "writing: file is locked, released after 1.3 s",
                   false},
        FileJudged{"AbandonedEmptied", withContent(bytes1024, true), abandonedFound(0, differing(1024, 0, sizeOnly)),
                   Verdict::Note, {}, "abandoned file: 0 bytes, " + sizeOnly + "; reopened for writing at once", false},
        FileJudged{"AbandonedInPart", withContent(bytes1024, true),
                   abandonedFound(512, differing(1024, 512, "size: expected 1024 bytes, seen 512 (the first 512 bytes agree)")),
                   Verdict::Fail,
                   {"abandoned file: 512 bytes, size: expected 1024 bytes, seen 512 (the first 512 bytes agree); "
                    "expected the 1024 bytes written, or none of them"},
                   "", true},
        FileJudged{"AbandonedAltered", withContent(bytes1024, true),
                   abandonedFound(1024, differing(1024, 1024, "first difference at byte 0: expected 17, seen 0"),
                                  "held", 0.5),
                   Verdict::Fail,
                   {"abandoned file: 1024 bytes, first difference at byte 0: expected 17, seen 0; expected the 1024 "
                    "bytes written, or none of them"},
                   "", true}),
    [](const auto &info) { return std::string(info.param.name); });

// The file's reasons come after the probe's, which runCase put there first.
TEST(JudgeFile, AddsToTheProbesReasons)
{
    CaseResult r;
    r.reasons = {"ended with status 3, expected status 0"};
    // The result already holds a reason, so a judgeFile that assigned its list instead of
    // appending would lose why the probe failed.
    judgeFile(withContent(bytes1024), found(std::nullopt), r);
    EXPECT_EQ(r.reasons, (std::vector<std::string>{"ended with status 3, expected status 0",
                                                    "the file does not exist, expected 1024 bytes"}));
    EXPECT_EQ(verdictOf(r), Verdict::Fail);
}

TEST(VerdictOf, ACaseIsItsNoteElsePassWithoutAReason)
{
    CaseResult r; // a result starts out failed
    // The starting verdict of failed is not taken over: without a reason the answer is Pass, so
    // the verdict comes from the reasons.
    EXPECT_EQ(verdictOf(r), Verdict::Pass);
    r.reasons = {"why"};
    EXPECT_EQ(verdictOf(r), Verdict::Fail);
    r.reasons.clear();
    // Note is the verdict that does get through as it stands; the reasons are cleared first so
    // that it alone decides.
    r.verdict = Verdict::Note;
    EXPECT_EQ(verdictOf(r), Verdict::Note);
}

} // namespace
} // namespace kest::test
