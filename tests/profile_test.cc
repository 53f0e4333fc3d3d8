// Profiles: what is known of a service, read from its lines, and each case judged against
// it: a known deviation, an out-of-date entry, a failure other than the known one.
#include "cases/profile.hh"
#include "cases/contents.hh"
#include "explore/explorer.hh"
#include "services/service.hh"
#include "tools/temp_dir.hh"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>

namespace kest::test {
namespace {

// ---- reading ------------------------------------------------------------------------------

TEST(ProfileText, ReadsNamesWhatFailsAndReasons)
{
    const Profile p = parseProfile("# a comment\n"
                                   "\n"
                                   "   # an indented comment\n"
                                   "kestpatch-1000-bytes   FAIL status 255, stderr \"open failed\\n\", file unchanged   the cache takes no write\n"
                                   "a-case,b-case FAIL signal 9, file missing gone, as designed  \r\n"
                                   "kestreverse-0-bytes FAIL hung it waits\n"
                                   "site/kestpare-new-file FAIL file size 9999999 no truncation\n"
                                   "kestgrow-new-file FAIL refused refused at open\n"
                                   "fstat-after-ftruncate found stale, held the layer keeps its size\n"
                                   "refused-open-beside-writer found error \"Resource deadlock avoided\" locking\n"
                                   "server-sendfile-failure found line \"Unable to send file\", line \"(sendfile failure)\" cut\n"
                                   "killed-writer found gone removed\n"
                                   "hung-fsync found never returns\n",
                                   "site.profile");
    ASSERT_EQ(p.entries.size(), 11u);
    const Expectation &patch = p.entries[0];
    EXPECT_EQ(patch.name, "kestpatch-1000-bytes");
    EXPECT_EQ(patch.target, "");
    EXPECT_FALSE(patch.found);
    ASSERT_TRUE(patch.deviation.ending.has_value());
    // The profile gives the ending in words and the parser turns it into an Ending. It is compared
    // whole, kind and number together, so a signal 255 would not match here.
    EXPECT_EQ(*patch.deviation.ending, (Ending{Ending::Kind::Status, 255}));
    // In the profile text the quoted message holds a backslash and an n, two characters. Parsing
    // turns them into one newline, which is what a probe really prints, and describe() below
    // escapes it again for display.
    EXPECT_EQ(patch.deviation.err, std::optional<std::string>("open failed\n"));
    EXPECT_EQ(patch.deviation.file, Deviation::File::Unchanged);
    EXPECT_EQ(patch.reason, "the cache takes no write");
    EXPECT_EQ(patch.where, "site.profile:4");
    EXPECT_EQ(patch.describe(), "FAIL (status 255, stderr \"open failed\\n\", file unchanged)");

    EXPECT_EQ(p.entries[1].name, "a-case");
    EXPECT_EQ(p.entries[2].name, "b-case");
    // A comma joins two parts only when it directly follows a part. "file missing" is followed by
    // a space and then "gone,", so the reason has already begun and its own comma is plain text.
    // The trailing blanks and the carriage return are dropped.
    EXPECT_EQ(p.entries[2].reason, "gone, as designed") << "the line's end trimmed";
    EXPECT_EQ(p.entries[2].describe(), "FAIL (signal 9, file missing)");
    EXPECT_EQ(p.entries[2].where, "site.profile:5");
    EXPECT_EQ(p.entries[3].describe(), "FAIL (hung)");
    EXPECT_EQ(p.entries[3].reason, "it waits");

    // The text before the slash becomes the target and is cut from the name. A line without a
    // slash keeps an empty target, as the first entry does, and then holds whatever the target.
    EXPECT_EQ(p.entries[4].target, "site");
    EXPECT_EQ(p.entries[4].name, "kestpare-new-file");
    EXPECT_EQ(p.entries[4].describe(), "FAIL (file size 9999999)");
    EXPECT_EQ(p.entries[5].describe(), "FAIL (refused)");
    // The first "refused" is the part and the second is the first word of the reason. Parts are
    // read greedily while commas join them, so a reason may start with a word that is itself a
    // part.
    EXPECT_EQ(p.entries[5].reason, "refused at open") << "no comma after a part: the reason begins";

    EXPECT_TRUE(p.entries[6].found);
    EXPECT_EQ(p.entries[6].describe(), "found (stale, held)");
    EXPECT_EQ(p.entries[7].describe(), "found (error \"Resource deadlock avoided\")");
    // A part may be repeated on a found line: both line texts are kept, in the order written. This
    // differs from a probe's ending, which may be named once.
    EXPECT_EQ(p.entries[8].describe(), "found (line \"Unable to send file\", line \"(sendfile failure)\")");
    EXPECT_EQ(p.entries[8].reason, "cut");
    EXPECT_EQ(p.entries[9].describe(), "found (gone)");
    // A hung call has nothing to add to its kind, so the deviation stays empty and describe()
    // leaves out the brackets.
    EXPECT_EQ(p.entries[10].describe(), "found");
}

// Each row is a single faulty line and the exact message it must give. The messages are what a
// user sees when a profile is refused, so a change of wording in the parser has to be made here
// too.
TEST(ProfileText, RefusesABadLineNamingIt)
{
    struct Bad {
        // why leaves out the "p:2: " in front, which the loop adds. The rows pin down which fault
        // is reported when a line could be faulted in more than one way: "FAIL" alone is told that
        // it names no failure, while "FAIL status 255" gets past that and is told that it lacks a
        // reason.
        const char *line, *why;
    } table[] = {
        {"kestpatch-1000-bytes", "a line holds a case or kind, its outcome (FAIL or found) and the reason"},
        {"kestpatch-1000-bytes PASS it passes", "the outcome \"PASS\" is not FAIL or found"},
        {"kestpatch-1000-bytes fail lower case", "the outcome \"fail\" is not FAIL or found"},
        // A FAIL line names what fails: a bare one would hide any failure of the case.
        {"kestpatch-1000-bytes FAIL", "a FAIL line names what fails: status N, signal N, hung, stderr \"TEXT\", file "
                                      "unchanged, file missing, file size N or refused"},
        {"kestpatch-1000-bytes FAIL it fails somehow", "a FAIL line names what fails: status N, signal N, hung, stderr "
                                                        "\"TEXT\", file unchanged, file missing, file size N or refused"},
        {"kestpatch-1000-bytes FAIL status 255", "the line gives no reason: say why the outcome is expected"},
        {"kestpatch-1000-bytes FAIL status x why", "\"status\" takes a number from 0 to 255"},
        {"kestpatch-1000-bytes FAIL signal 256 why", "\"signal\" takes a number from 0 to 255"},
        {"kestpatch-1000-bytes FAIL status 1, hung why", "the line names how the probe ends twice"},
        {"kestpatch-1000-bytes FAIL status 1, why", "a comma is followed by another part: status N, signal N, hung, stderr "
                                                    "\"TEXT\", file unchanged, file missing, file size N or refused"},
        {"killed-writer found gone, why", "a comma is followed by another part: error \"TEXT\", line \"TEXT\", gone, stale, held or other"},
        {"kestpatch-1000-bytes FAIL file gone why", "\"file\" is followed by unchanged, missing or size N, not \"gone\""},
        {"kestpatch-1000-bytes FAIL file size -1 why", "\"file size\" takes a number from 0 to 2^50"},
        {"kestpatch-1000-bytes FAIL stderr open why",
         "\"stderr\" takes a text in double quotes, escaped as kest shows it (\\n, \\t, \\\", \\\\)"},
        {"kestpatch-1000-bytes FAIL stderr \"open\\q\" why",
         "\"stderr\" takes a text in double quotes, escaped as kest shows it (\\n, \\t, \\\", \\\\)"},
        {"kestpatch-1000-bytes FAIL stderr \"unclosed why",
         "\"stderr\" takes a text in double quotes, escaped as kest shows it (\\n, \\t, \\\", \\\\)"},
        {"kestpatch-1000-bytes FAIL refused, status 255 why",
         "refused says how the probe ends, what it prints and what the file holds: name nothing else beside it"},
        {"kestpatch-1000-bytes found   ", "a size or bytes seen is known as gone, stale, held or other: kestpatch-1000-bytes found stale REASON"},
        // A found line says what its finding saw, as its kind allows.
        {"refused-open-create found the cache", "a call that failed is known by its error: refused-open-create found error \"TEXT\" REASON"},
        {"refused-open-create found stale the cache", "a call that failed is known by its error: refused-open-create found error \"TEXT\" REASON"},
        {"fault-cut-close found why", "a fault case is known by what it saw or by its error: fault-cut-close found stale REASON, or fault-cut-close found error \"TEXT\" REASON"},
        {"fault-cut-close found error \"x\", other why", "a fault case is known by what it saw or by its error: fault-cut-close found stale REASON, or fault-cut-close found error \"TEXT\" REASON"},
        {"odd-return-close-with-cut-at-close found other why", "a call that failed is known by its error: odd-return-close-with-cut-at-close found error \"TEXT\" REASON"},
        {"server-error found error \"x\" why", "what the server logged is known by its text: server-error found line \"TEXT\" REASON"},
        {"server-error found line \"\" why", "\"line\" takes a text the line holds, not an empty one"},
        {"fstat-after-ftruncate found it keeps its size", "a size or bytes seen is known as gone, stale, held or other: fstat-after-ftruncate found stale REASON"},
        {"fstat-after-ftruncate found error \"x\" stale why", "a size or bytes seen is known as gone, stale, held or other: fstat-after-ftruncate found stale REASON"},
        {"hung-fsync found stale never", "hung-fsync is what it says: hung-fsync found REASON"},
        {"kest;rm FAIL hung why", "the name \"kest;rm\" is not a case or a kind (letters, digits, '-', '_' and '.')"},
        {"a,,b FAIL hung why", "the name \"\" is not a case or a kind (letters, digits, '-', '_' and '.')"},
        {"a, FAIL hung why", "the name \"\" is not a case or a kind (letters, digits, '-', '_' and '.')"},
        {"/kesthead-0-bytes FAIL hung why", "the name \"/kesthead-0-bytes\" has an empty target before '/'"},
        {"x\xff FAIL hung why", "the line is not UTF-8 text"},
    };
    for (const Bad &b : table) {
        try {
            // The comment line put in front moves the faulty line to number 2, so the test also
            // shows that the number in the message counts comments and is not just a fixed 1.
            parseProfile("# first\n" + std::string(b.line) + "\n", "p");
            // Reached when the parser accepts the line. ADD_FAILURE records the failure without
            // leaving the loop, so one run reports the other wrong rows as well.
            ADD_FAILURE() << b.line << ": taken";
        } catch (const ProfileError &e) {
            EXPECT_EQ(std::string(e.what()), std::string("p:2: ") + b.why) << b.line;
        }
    }
}

TEST(ProfileText, ACommentMayBeLongerThanALine)
{
    // The comment is 10002 characters, well over the 4096 bytes at which readProfileFile refuses
    // an entry line in a test below. The entry after it must still be read, so a long comment
    // neither stops the parse nor swallows the next line.
    const Profile p = parseProfile("# " + std::string(10000, 'x') + "\nhung-fsync found never returns\n", "p");
    EXPECT_EQ(p.entries.size(), 1u);
}

// Parsing checks the form of a line, and checkProfileNames then checks that its name exists. The
// two are separate because the parser is given no list of cases or kinds, so a well-formed line
// with a misspelt name gets through it and is caught here.
TEST(ProfileNames, EachLineNamesWhatCanBe)
{
    // A short list and a small predicate take the place of the real table and the real kinds, so
    // the expected messages do not change when a case is added to the suite. Both are passed in as
    // arguments, which makes this possible.
    const std::vector<std::string> cases = {"kesthead-1-byte", "kestkill-abandoned"};
    const auto isKind = [](const std::string &n) { return n == "fstat-after-ftruncate" || n == "server-error"; };
    struct Row {
        const char *line, *why; // why: "" when it is taken
    } table[] = {
        {"kesthead-1-byte FAIL status 255 a case", ""},
        {"fstat-after-ftruncate found stale a kind", ""},
        {"server-error found line \"x\" the server's own kind", ""},
        {"kesthead-1-byte found stale a case is no finding",
         "p:1: kesthead-1-byte is a case: say how it fails (FAIL status N, file unchanged, ...), not found"},
        {"explored found stale a service fault",
         "p:1: explored says what kest explore ran, and a service fault there is never known: name a kind of finding"},
        {"explored FAIL status 1 a service fault",
         "p:1: explored says what kest explore ran, and a service fault there is never known: name a kind of finding"},
        {"fstat-after-truncate found stale a typo",
         "p:1: kest explore has no kind of finding named fstat-after-truncate (see the kinds in kest's manual)"},
        {"fstat-after-ftruncate FAIL status 1 a kind is found",
         "p:1: no case named fstat-after-ftruncate (a kind of finding of kest explore is \"found\")"},
        {"kesthead-2-bytes FAIL status 1 a typo",
         "p:1: no case named kesthead-2-bytes (see kest --list; a kind of finding of kest explore is \"found\")"},
    };
    for (const Row &row : table) {
        // Parsed outside the try block on purpose: these lines are all well formed, and a
        // ProfileError from the parser must fail the test as an uncaught exception, not be
        // compared with a message about names.
        const Profile p = parseProfile(std::string(row.line) + "\n", "p");
        try {
            checkProfileNames(p, cases, isKind);
            // Reached when the names were accepted, which is right just for rows whose why is
            // empty. In the other direction a row with an empty why fails in the catch below,
            // since the message thrown there starts with "p:1: ".
            EXPECT_EQ(std::string(row.why), "") << row.line << ": taken";
        } catch (const ProfileError &e) {
            EXPECT_EQ(std::string(e.what()), row.why) << row.line;
        }
    }
}

// The message must say what is wrong with the path itself, before any line is judged: missing, a
// directory, a pipe, or a file with nothing to say. The fifth row does get to a line, and so its
// message begins with path and line number in place of a sentence about the profile.
TEST(ProfileFile, RefusesWhatIsNoProfileInOneLine)
{
    TempDir dir("kest-profile");
    const std::string empty = dir.path() + "/empty.profile", long_ = dir.path() + "/long.profile";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file. Given a name, it could still hold the text in its buffer when readProfileFile opens
    // the path.
    std::ofstream(empty) << "# nothing but this\n\n";
    // A name of 5000 letters is made of allowed characters and the rest of the line is in order,
    // so its length is the one thing that can be refused.
    std::ofstream(long_) << std::string(5000, 'a') << " FAIL hung why\n";
    const std::string fifo = dir.path() + "/fifo";
    // Nobody ever writes to this pipe. An ordinary blocking open for reading would wait for a
    // writer for good, so the reader has to find out the file's type without such a wait, or this
    // test hangs instead of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Bad {
        std::string path, why;
    } table[] = {
        {dir.path() + "/missing", "cannot read the profile " + dir.path() + "/missing: No such file or directory"},
        {dir.path(), "the profile " + dir.path() + " is a directory; name a profile, one case or kind a line"},
        {fifo, "the profile " + fifo + " is not a regular file (a pipe or a device); name a profile, one case or kind a line"},
        {empty, "no entries in the profile " + empty + " (only blank lines and comments)"},
        {long_, long_ + ":1: the line is longer than 4096 bytes"},
    };
    for (const Bad &b : table) {
        try {
            readProfileFile(b.path);
            ADD_FAILURE() << b.path << ": taken";
        } catch (const ProfileError &e) {
            EXPECT_EQ(std::string(e.what()), b.why);
        }
    }
}

// ---- the profiles kest ships ----------------------------------------------------------

TEST(ShippedProfiles, LayerTheClientXrootdAndTheConfiguration)
{
    // An empty name stands for a target given by URL, of which no service kind is known. Such a
    // profile holds the client's entries alone, while a named kind such as posc adds xrootd's
    // entries and then its own.
    const Profile url = shippedProfile("");
    EXPECT_NE(url.find("", "fstat-after-ftruncate"), nullptr) << "the client's quirk holds on any target";
    EXPECT_EQ(url.find("", "refused-open-beside-writer"), nullptr) << "xrootd's own is not assumed of a URL";
    const Profile posc = shippedProfile("posc");
    EXPECT_NE(posc.find("posc", "fstat-after-ftruncate"), nullptr);
    EXPECT_NE(posc.find("posc", "refused-open-beside-writer"), nullptr);
    const Expectation *kill = posc.find("posc", "kestkill-abandoned");
    ASSERT_NE(kill, nullptr);
    // rfind with position 0 can match just at the start, so this reads "where begins with
    // posc.profile:". It shows which layer the entry came from, and leaves out the line number so
    // that editing the shipped profile does not break the test.
    EXPECT_EQ(kill->where.rfind("posc.profile:", 0), 0u) << kill->where;
    // The entry belongs to posc's own layer, not to the xrootd layer that both kinds share, so
    // plain must not see it.
    EXPECT_EQ(shippedProfile("plain").find("plain", "kestkill-abandoned"), nullptr);
}

// ---- judging a case ------------------------------------------------------------------

// What a case's probe and file came to, and a stand-in for judging it again: the reasons
// it fails for, were the case as given (how it ended, what it printed, what the file holds).
struct Seen {
    Ending end;
    std::string err;
    std::optional<std::string> file; // its bytes; none: no file
};

// Judges one sighting against whatever case it is handed, in the order ending, standard error,
// file. The same sighting is first judged against the real case and later against the changed one
// that the profile describes. An empty result means that it matches.
std::vector<std::string> judgedAs(const Case &c, const Seen &seen)
{
    std::vector<std::string> reasons;
    if (!(c.end == seen.end)) reasons.push_back("ended with " + seen.end.describe() + ", expected " + c.end.describe());
    if (c.err != seen.err) reasons.push_back("standard error " + seen.err);
    // A case describes its content as stretches of a pattern, which contentBytes expands to real
    // bytes. A case without content expects no file, and that equals a seen file of nullopt. An
    // empty file is an empty string and does not equal it.
    const std::optional<std::string> expected = c.content ? std::optional<std::string>(contentBytes(*c.content)) : std::nullopt;
    if (expected != seen.file) reasons.push_back("file differs");
    return reasons;
}

const Case &tableCase(const std::string &name)
{
    for (const Case &c : suiteCases())
        if (c.name == name) return c;
    // A misspelt name, or a case renamed in the table, ends the test with the name in the message.
    // Returning some default case would let the rows be judged against the wrong expectation.
    throw std::runtime_error("no case " + name);
}

// Builds the result that a run would have left before any profile is looked at. The verdict here
// is Pass or Fail, never Note, which is why the test of a note further down fills in its result by
// hand.
CaseResult ranAs(const Case &c, const Seen &seen)
{
    CaseResult r;
    r.name = c.name;
    r.reasons = judgedAs(c, seen);
    r.verdict = r.reasons.empty() ? Verdict::Pass : Verdict::Fail;
    r.seenEnd = seen.end;
    return r;
}

std::string flipped(std::string bytes, std::size_t at)
{
    // Exclusive or with 0xff inverts all eight bits, so the byte changes whatever it held: 0x07
    // becomes 0xf8. Writing a fixed value could happen to match the pattern. The string was taken
    // by value, so the caller's bytes stay as they are, and at must lie within them.
    bytes[at] = static_cast<char>(bytes[at] ^ 0xff);
    return bytes;
}

TEST(JudgeCaseAgainstProfile, AKnownDeviationOnlyWhenItFailsExactlySo)
{
    const Profile p = parseProfile("kestpatch-1000-bytes FAIL refused the cache takes no write\n"
                                   "kestgrow-new-file FAIL file size 4096 no truncation\n"
                                   "kestpare-new-file FAIL file size 9999999 no truncation\n"
                                   "kestkill-abandoned FAIL file missing removed at the kill\n"
                                   "kesttail-0-bytes FAIL status 255, stderr \"nwrite=-1\\n\", file unchanged refused write\n",
                                   "t.profile");
    const Ending s0{Ending::Kind::Status, 0}, s255{Ending::Kind::Status, 255}, sig9{Ending::Kind::Signal, 9};
    // What kestgrow-new-file holds when its truncation had no effect: the 4096 bytes it wrote,
    // without the extension the case expects. A line "file size 4096" stands for these bytes, not
    // for any file of that length.
    const std::string written4096 = contentBytes({{Stretch::Pattern::Modulo255, 4096}});
    struct Row {
        // The rows come in groups, one match and then sightings that differ from it in a single
        // respect. For kestpatch-1000-bytes, refused means status 255, "open failed\n" and the
        // 1000 prepared bytes; changing byte 7 alone, or the message alone, must turn XFail back
        // into Fail.
        const char *what, *name;
        Seen seen;
        Verdict out;
    } table[] = {
        {"refused at open, the file as it was", "kestpatch-1000-bytes", {s255, "open failed\n", preparedBytes(1000)}, Verdict::XFail},
        {"refused, but the file was changed", "kestpatch-1000-bytes", {s255, "open failed\n", flipped(preparedBytes(1000), 7)}, Verdict::Fail},
        {"refused, but another message", "kestpatch-1000-bytes", {s255, "Stat failed\n", preparedBytes(1000)}, Verdict::Fail},
        {"not extended: the bytes written alone", "kestgrow-new-file", {s0, "", written4096}, Verdict::XFail},
        {"not extended, and a byte written wrong", "kestgrow-new-file", {s0, "", flipped(written4096, 2048)}, Verdict::Fail},
        {"not extended, and a failed ending", "kestgrow-new-file", {s255, "", written4096}, Verdict::Fail},
        {"not shrunk: all it wrote", "kestpare-new-file", {s0, "", contentBytes({{Stretch::Pattern::Modulo255, 9999999}})}, Verdict::XFail},
        {"not shrunk, a byte past the cut wrong", "kestpare-new-file",
         {s0, "", flipped(contentBytes({{Stretch::Pattern::Modulo255, 9999999}}), 5000000)}, Verdict::Fail},
        {"a killed writer's file removed", "kestkill-abandoned", {sig9, "", std::nullopt}, Verdict::XFail},
        {"a killed writer's file kept with other bytes", "kestkill-abandoned",
         {sig9, "", flipped(contentBytes({{Stretch::Pattern::Index, 1024}}), 3)}, Verdict::Fail},
        {"every part as the line says", "kesttail-0-bytes", {s255, "nwrite=-1\n", std::string()}, Verdict::XFail},
        {"every part but the message", "kesttail-0-bytes", {s255, "nwrite=0\n", std::string()}, Verdict::Fail},
    };
    for (const Row &row : table) {
        const Case &c = tableCase(row.name);
        CaseResult r = ranAs(c, row.seen);
        // A row must fail its case before the profile is asked. If a sighting passed by mistake,
        // the entry would count as out of date and the row would no longer test whether a failure
        // is the known one.
        ASSERT_EQ(r.verdict, Verdict::Fail) << row.what << ": the case itself fails";
        // The callback judges the same sighting again, against the case it is given. When that
        // case has been changed to what the profile line says and no reason comes back, the
        // failure is exactly the known one.
        judgeCaseAgainstProfile(p, "", c, [&](const Case &as) { return judgedAs(as, row.seen); }, r, false);
        EXPECT_EQ(verdictName(r.verdict), std::string(verdictName(row.out))) << row.what;
        // With strict off, known is filled in just when the deviation matched. Strict mode breaks
        // this pairing, as a later test shows: there the verdict stays Fail although known is set.
        EXPECT_EQ(r.known.has_value(), row.out == Verdict::XFail) << row.what;
        if (row.out == Verdict::Fail) {
            // The note about the profile is added after the case's own reasons, so it is the last
            // one, and the reasons for the original failure are kept in front of it.
            EXPECT_EQ(r.reasons.back().rfind("not the known deviation: the profile expects FAIL (", 0), 0u) << r.reasons.back();
        }
    }
}

TEST(JudgeCaseAgainstProfile, AnotherFailureSaysWhatWasExpectedAndHowItDiffers)
{
    const Profile p = parseProfile("kestgrow-new-file FAIL file size 4096 no truncation\n", "t.profile");
    const Case &c = tableCase("kestgrow-new-file");
    // The length is the 4096 that the line names and the ending and standard error are as the case
    // expects, but the bytes are not the pattern. Comparing sizes alone would accept this file;
    // here the one difference left is the "file differs" at the end of the message.
    const Seen seen{{Ending::Kind::Status, 0}, "", std::string(4096, 'x')};
    CaseResult r = ranAs(c, seen);
    judgeCaseAgainstProfile(p, "", c, [&](const Case &as) { return judgedAs(as, seen); }, r, false);
    EXPECT_EQ(r.reasons.back(), "not the known deviation: the profile expects FAIL (file size 4096) (t.profile:1: no "
                                "truncation), but file differs");
}

TEST(JudgeCaseAgainstProfile, OutOfDateStrictAndOtherTargets)
{
    // The second line is bound to a target named other. It lets the same passing case be judged
    // twice, once where the line holds and once where it does not.
    const Profile p = parseProfile("kestpatch-1000-bytes FAIL refused no write\n"
                                   "other/kesthead-0-bytes FAIL status 254 only there\n",
                                   "t.profile");
    const Seen refused{{Ending::Kind::Status, 255}, "open failed\n", preparedBytes(1000)};
    // Starts from a fresh result at each call, because judgeCaseAgainstProfile changes the result
    // it is given. Reusing one would carry the verdict and reasons of one judgement into the next.
    auto judged = [&](const char *name, const Seen &seen, const std::string &target, bool strict) {
        const Case &c = tableCase(name);
        CaseResult r = ranAs(c, seen);
        judgeCaseAgainstProfile(p, target, c, [&](const Case &as) { return judgedAs(as, seen); }, r, strict);
        return r;
    };
    const CaseResult strict = judged("kestpatch-1000-bytes", refused, "", true);
    EXPECT_EQ(strict.verdict, Verdict::Fail) << "a known deviation stays a failure, its reason beside it";
    ASSERT_TRUE(strict.known.has_value());
    EXPECT_EQ(strict.known->outcome, "FAIL (refused)");

    const Case &patch = tableCase("kestpatch-1000-bytes");
    // Made from the case's own expectations, so judgedAs finds no difference and the verdict
    // before the profile is Pass. An entry that expects a failure then turns it into XPass, which
    // fails a run just as Fail does.
    const Seen passed{patch.end, patch.err, contentBytes(*patch.content)};
    const CaseResult outOfDate = judged("kestpatch-1000-bytes", passed, "", false);
    EXPECT_EQ(outOfDate.verdict, Verdict::XPass);
    EXPECT_EQ(outOfDate.reasons.front(),
              "the profile is out of date: it expects FAIL (refused) here (t.profile:1: no write), and the case passed");

    const Case &head = tableCase("kesthead-0-bytes");
    // An empty string is a file that exists and holds no bytes. Leaving it as nullopt would mean
    // no file, and the case would fail instead of passing.
    const Seen headPassed{head.end, head.err, std::string()};
    EXPECT_EQ(judged("kesthead-0-bytes", headPassed, "plain", false).verdict, Verdict::Pass) << "another target's line";
    EXPECT_EQ(judged("kesthead-0-bytes", headPassed, "other", false).verdict, Verdict::XPass) << "this target's line";

    // A note is not a failure, so a case that leaves one also shows that its entry is out of date.
    // The text of the note is carried into the reason, where it tells this from a plain pass.
    CaseResult note;
    note.name = "kestpatch-1000-bytes";
    note.verdict = Verdict::Note;
    note.note = "kept";
    judgeCaseAgainstProfile(p, "", patch, [](const Case &) { return std::vector<std::string>{}; }, note, false);
    EXPECT_EQ(note.verdict, Verdict::XPass);
    EXPECT_EQ(note.reasons.front(),
              "the profile is out of date: it expects FAIL (refused) here (t.profile:1: no write), and the case left a note: kept");
}

TEST(JudgeCaseAgainstProfile, ALaterEntryReplacesAnEarlierOne)
{
    Profile p = parseProfile("kestkill-abandoned FAIL file missing shipped\n", "posc.profile");
    p.add(parseProfile("kestkill-abandoned FAIL refused the site's own\n", "site.profile"));
    const Case &c = tableCase("kestkill-abandoned");
    // This sighting fits the second entry and not the first. "file missing" alone leaves the
    // ending of the case in place, a signal 9, so status 255 would not match it. Refused expects
    // 255 and the file as it was, which here is none, so XFail shows that the later entry was
    // used.
    const Seen seen{{Ending::Kind::Status, 255}, "", std::nullopt};
    CaseResult r = ranAs(c, seen);
    judgeCaseAgainstProfile(p, "", c, [&](const Case &as) { return judgedAs(as, seen); }, r, false);
    EXPECT_EQ(r.verdict, Verdict::XFail);
    EXPECT_EQ(r.known->reason, "the site's own");
    EXPECT_EQ(r.known->where, "site.profile:1");
}

TEST(JudgeCaseAgainstProfile, ALineForTheTargetHoldsOverOneForEveryTarget)
{
    // The line for posc comes first on purpose. If the last matching line simply won, the general
    // one below would be found for posc as well. The target is weighed before the order, and
    // plain, which has no line of its own, falls back to the general one.
    const Profile p = parseProfile("posc/kestkill-abandoned FAIL file missing persist-on-close here\n"
                                   "kestkill-abandoned FAIL refused refused everywhere else\n",
                                   "site.profile");
    ASSERT_NE(p.find("posc", "kestkill-abandoned"), nullptr);
    EXPECT_EQ(p.find("posc", "kestkill-abandoned")->reason, "persist-on-close here");
    EXPECT_EQ(p.find("plain", "kestkill-abandoned")->reason, "refused everywhere else");
}

TEST(DeviatedCase, ReplacesWhatTheLineNames)
{
    const Case &tail = tableCase("kesttail-10000-bytes");
    // deviatedCase is given the deviation alone, so the name x on the line plays no part. The
    // parser does not look names up, which lets any valid word stand there.
    const Case refused = deviatedCase(tail, parseProfile("x FAIL refused r\n", "p").entries[0].deviation);
    EXPECT_EQ(refused.end, (Ending{Ending::Kind::Status, 255}));
    // The tail probe prints nothing when refused, whereas the patch probe below prints "open
    // failed\n". What refused means for standard error therefore depends on the case, and cannot
    // be one fixed text.
    EXPECT_EQ(refused.err, "");
    EXPECT_EQ(contentBytes(*refused.content), preparedBytes(10000)) << "the file as it was";
    const Case patch = deviatedCase(tableCase("kestpatch-1000-bytes"), parseProfile("x FAIL refused r\n", "p").entries[0].deviation);
    EXPECT_EQ(patch.err, "open failed\n") << "the probe's own message for a failed first call";
    const Case cut = deviatedCase(tableCase("kestcut-new-file"), parseProfile("x FAIL file unchanged r\n", "p").entries[0].deviation);
    EXPECT_FALSE(cut.content.has_value()) << "no file was prepared: none is left";
    EXPECT_EQ(cut.end, tableCase("kestcut-new-file").end) << "what the line does not name stays";
    const Case kill = deviatedCase(tableCase("kestkill-abandoned"), parseProfile("x FAIL file size 10 r\n", "p").entries[0].deviation);
    EXPECT_FALSE(kill.abandoned) << "the line says what the file holds";
    // "file size 10" keeps the pattern of the case and cuts it to 10 bytes. The abandoned mark has
    // to go with it: the file is now expected to hold exactly these bytes.
    EXPECT_EQ(contentBytes(*kill.content), contentBytes({{Stretch::Pattern::Index, 10}}));
}

// ---- judging a finding of kest explore ---------------------------------------------------

CaseResult finding(const std::string &kind, FindingCause cause)
{
    CaseResult r;
    r.name = kind;
    r.verdict = Verdict::Fail;
    r.reasons = {"what it saw"};
    r.causes.push_back(std::move(cause));
    return r;
}

// The members are set by position: error, gone, stale, held, the kind of server line, and the
// lines. The three flags in the middle have the same type, so a change of their order in
// FindingCause would still compile here and swap their meanings.
FindingCause failedWith(const std::string &error) { return FindingCause{error, false, false, false, "", {}}; }
// An empty error says that the call itself did not fail. With all three flags false the finding
// saw something that fits none of the known states, and a line that names a state must not cover
// it.
FindingCause sawFile(bool gone, bool stale, bool held = false) { return FindingCause{"", gone, stale, held, "", {}}; }
FindingCause logged(const std::vector<ServerLine> &lines)
{
    // The kind given here is the one the finding is about. Lines are compared with it by their own
    // kind, so an "error" line among plug-in complaints is reported as being of another kind even
    // before its text matters.
    return FindingCause{"", false, false, false, "plug-in complaint", lines};
}

TEST(JudgeFindingAgainstProfile, KnownOnlyWhenItSawWhatTheLineSays)
{
    // Each line names one thing, so a row can differ from it in that one thing. The bare
    // hung-fsync line names nothing beyond its kind, and any cause of that kind matches it.
    const Profile p = parseProfile(
        "refused-open-beside-writer found error \"Resource deadlock avoided\" locking\n"
        "fstat-after-ftruncate found held the layer keeps its size\n"
        "stat-after-pwrite-door found stale the cache keeps its copy\n"
        "killed-writer found gone removed\n"
        "server-plug-in-complaint found line \"Checksum Store mismatch\" its own record\n"
        "hung-fsync found never returns\n",
        "t.profile");
    // The line in the profile holds just "Checksum Store mismatch", a piece of this text. A match
    // on part of the line leaves room for the file name in it, which changes from run to run.
    const ServerLine complaint{"xrootd", "plug-in complaint", "XrdPfc_CInfo: error Read() /f.cinfo Checksum Store mismatch."};
    // Same source and same kind as the known complaint, but another text. One such line makes the
    // finding a failure even when the known complaint stands beside it, so a known line cannot
    // hide a new one.
    const ServerLine otherComplaint{"xrootd", "plug-in complaint", "XrdPfc_File: error the disk is full"};
    const ServerLine error{"xrootd", "error", "XrootdXeq: something failed"};
    struct Row {
        const char *what;
        CaseResult in;
        Verdict out;
        const char *but; // how it differs, when it does
    } table[] = {
        {"the known error", finding("refused-open-beside-writer", failedWith("Resource deadlock avoided")), Verdict::XFail, nullptr},
        {"another error", finding("refused-open-beside-writer", failedWith("No such file or directory")), Verdict::Fail,
         "it failed with \"No such file or directory\""},
        {"the size its descriptor holds", finding("fstat-after-ftruncate", sawFile(false, false, true)), Verdict::XFail, nullptr},
        {"the size its descriptor holds, an earlier one too", finding("fstat-after-ftruncate", sawFile(false, true, true)),
         Verdict::XFail, nullptr},
        {"an earlier size, but not the one held", finding("fstat-after-ftruncate", sawFile(false, true, false)),
         Verdict::Fail, "what it saw is what the file held earlier"},
        {"a size no one had", finding("fstat-after-ftruncate", sawFile(false, false)), Verdict::Fail,
         "what it saw is neither what the file held earlier nor what its descriptor holds"},
        {"an earlier state through the door", finding("stat-after-pwrite-door", sawFile(false, true)), Verdict::XFail, nullptr},
        {"the file gone", finding("killed-writer", sawFile(true, false)), Verdict::XFail, nullptr},
        {"the file kept with other bytes", finding("killed-writer", sawFile(false, false)), Verdict::Fail,
         "what it saw is neither what the file held earlier nor what its descriptor holds"},
        {"the known complaint", finding("server-plug-in-complaint", logged({complaint, complaint})),
         Verdict::XFail, nullptr},
        {"another complaint beside it",
         finding("server-plug-in-complaint", logged({complaint, otherComplaint})), Verdict::Fail,
         "the server logged: XrdPfc_File: error the disk is full"},
        {"a line of another kind beside it",
         finding("server-plug-in-complaint", logged({complaint, error})), Verdict::Fail,
         "the server also logged a line of another kind (error): XrootdXeq: something failed"},
        {"a hung call", finding("hung-fsync", sawFile(false, false)), Verdict::XFail, nullptr},
        {"no cause told", [] { CaseResult r = finding("refused-open-beside-writer", sawFile(false, false)); r.causes.clear(); return r; }(),
         Verdict::Fail, "its call did not fail"},
    };
    for (Row &row : table) {
        // Judged on a copy, since the judgement rewrites the verdict and adds to the reasons; the
        // row keeps the finding as it was given.
        CaseResult r = row.in;
        judgeFindingAgainstProfile(p, "", r, false);
        EXPECT_EQ(verdictName(r.verdict), std::string(verdictName(row.out))) << row.what;
        if (row.but) {
            // The last reason starts with the profile's expectation, its place and its reason in
            // brackets. Searching from the closing bracket on checks the part that says how the
            // finding differs, and spares the rows from repeating the rest.
            EXPECT_NE(r.reasons.back().find(std::string("), but ") + row.but), std::string::npos)
                << row.what << ": " << r.reasons.back();
        }
    }
}

TEST(JudgeFindingAgainstProfile, WhatExploreRanIsNeverKnown)
{
    // Built by hand because checkProfileNames refuses this name in a profile. The entry names no
    // state, so by the usual rule it would match any cause, as the hung-fsync line does. The
    // verdict must stay Fail all the same: the judgement has its own check and does not rely on
    // the names having been checked.
    Profile p;
    Expectation e;
    e.name = "explored";
    e.found = true;
    e.reason = "a profile made by hand";
    p.entries.push_back(e);
    CaseResult fault = finding("explored", sawFile(false, false));
    judgeFindingAgainstProfile(p, "", fault, false);
    EXPECT_EQ(fault.verdict, Verdict::Fail);
    EXPECT_FALSE(fault.known.has_value());
}

TEST(Verdicts, FailAndXpassFailARun)
{
    EXPECT_TRUE(failing(Verdict::Fail));
    // A case that passes against its entry fails the run as well, so an entry that no longer holds
    // is noticed and does not stay to cover a later failure.
    EXPECT_TRUE(failing(Verdict::XPass));
    EXPECT_FALSE(failing(Verdict::XFail));
    EXPECT_FALSE(failing(Verdict::Note));
    EXPECT_FALSE(failing(Verdict::Pass));
}

// Every profile kest ships is the client's, xrootd's, or a kind's that is registered; each
// reads, and names cases of the table or kinds of finding kest explore can give.
TEST(ShippedProfiles, AreOfRegisteredKindsAndNameRealCasesAndKinds)
{
    // These two are layers shared by the kinds, not kinds that can be started, so they are added
    // by hand to the names that serviceKinds() gives. A new profile for a service needs its kind
    // registered, or the check below fails.
    std::set<std::string> registered = {"client", "xrootd"};
    for (const ServiceKind &kind : serviceKinds()) registered.insert(kind.name);
    std::set<std::string> cases;
    for (const Case &c : suiteCases()) cases.insert(c.name);
    for (const std::string &name : shippedProfileNames()) {
        EXPECT_EQ(registered.count(name), 1u) << name << ".profile is of no kind of service";
        const Profile p = shippedProfile(name);
        EXPECT_FALSE(p.entries.empty()) << name;
        for (const Expectation &e : p.entries) {
            EXPECT_FALSE(e.reason.empty()) << e.where;
            // The two sorts of entry draw their names from different places: a FAIL line from the
            // suite's cases, a found line from the kinds of finding. Looking in the wrong one
            // would refuse a correct line.
            if (!e.found) {
                EXPECT_EQ(cases.count(e.name), 1u) << e.where << ": no case " << e.name;
            } else {
                EXPECT_TRUE(explore::isFindingKind(e.name)) << e.where << ": no kind of finding " << e.name;
            }
        }
    }
}

} // namespace
} // namespace kest::test
