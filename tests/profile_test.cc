// Profiles: what is known of a service, read from its lines, and each case judged against
// it: a known deviation, an out-of-date entry, a failure other than the known one.
#include "cases/profile.hh"
#include "tools/temp_dir.hh"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace kest::test {
namespace {

// ---- reading ------------------------------------------------------------------------------

TEST(ProfileText, ReadsNamesOutcomesEndingsAndReasons)
{
    const Profile p = parseProfile("# a comment\n"
                                   "\n"
                                   "   # an indented comment\n"
                                   "kestpatch-1000-bytes   FAIL status 255   the cache takes no write\n"
                                   "a-case,b-case FAIL signal 9 gone, as designed  \r\n"
                                   "kestreverse-0-bytes FAIL hung it waits\n"
                                   "site/kesthead-0-bytes FAIL the status is not given: any failure\n"
                                   "fstat-after-ftruncate found the layer keeps its size\n",
                                   "site.profile");
    ASSERT_EQ(p.entries.size(), 6u);
    const Expectation &patch = p.entries[0];
    EXPECT_EQ(patch.name, "kestpatch-1000-bytes");
    EXPECT_EQ(patch.target, "");
    EXPECT_FALSE(patch.found);
    ASSERT_TRUE(patch.ending.has_value());
    EXPECT_EQ(*patch.ending, (Ending{Ending::Kind::Status, 255}));
    EXPECT_EQ(patch.reason, "the cache takes no write");
    EXPECT_EQ(patch.where, "site.profile:4");
    EXPECT_EQ(patch.describe(), "FAIL (status 255)");

    EXPECT_EQ(p.entries[1].name, "a-case");
    EXPECT_EQ(p.entries[2].name, "b-case");
    EXPECT_EQ(p.entries[2].reason, "gone, as designed") << "the line's end trimmed";
    EXPECT_EQ(*p.entries[2].ending, (Ending{Ending::Kind::Signal, 9}));
    EXPECT_EQ(p.entries[2].where, "site.profile:5");
    EXPECT_EQ(*p.entries[3].ending, (Ending{Ending::Kind::Hung, 0}));
    EXPECT_EQ(p.entries[3].reason, "it waits");

    EXPECT_EQ(p.entries[4].target, "site");
    EXPECT_EQ(p.entries[4].name, "kesthead-0-bytes");
    EXPECT_FALSE(p.entries[4].ending.has_value());
    EXPECT_EQ(p.entries[4].reason, "the status is not given: any failure");
    EXPECT_EQ(p.entries[4].describe(), "FAIL");

    EXPECT_TRUE(p.entries[5].found);
    EXPECT_EQ(p.entries[5].describe(), "found");
}

TEST(ProfileText, RefusesABadLineNamingIt)
{
    struct Bad {
        const char *line, *why;
    } table[] = {
        {"kestpatch-1000-bytes", "a line holds a case or kind, its outcome (FAIL or found) and the reason"},
        {"kestpatch-1000-bytes PASS it passes", "the outcome \"PASS\" is not FAIL or found"},
        {"kestpatch-1000-bytes fail lower case", "the outcome \"fail\" is not FAIL or found"},
        {"kestpatch-1000-bytes FAIL", "the line gives no reason: say why the outcome is expected"},
        {"kestpatch-1000-bytes FAIL status 255", "the line gives no reason: say why the outcome is expected"},
        {"kestpatch-1000-bytes FAIL status x why", "\"status\" takes a number from 0 to 255"},
        {"kestpatch-1000-bytes FAIL signal 256 why", "\"signal\" takes a number from 0 to 255"},
        {"kestpatch-1000-bytes found   ", "the line gives no reason: say why the outcome is expected"},
        {"kest;rm FAIL why", "the name \"kest;rm\" is not a case or a kind (letters, digits, '-', '_' and '.')"},
        {"a,,b FAIL why", "the name \"\" is not a case or a kind (letters, digits, '-', '_' and '.')"},
        {"/kesthead-0-bytes FAIL why", "the name \"/kesthead-0-bytes\" has an empty target before '/'"},
        {"x\xff FAIL why", "the line is not UTF-8 text"},
    };
    for (const Bad &b : table) {
        try {
            parseProfile("# first\n" + std::string(b.line) + "\n", "p");
            ADD_FAILURE() << b.line << ": taken";
        } catch (const ProfileError &e) {
            EXPECT_EQ(std::string(e.what()), std::string("p:2: ") + b.why) << b.line;
        }
    }
}

TEST(ProfileFile, RefusesWhatIsNoProfileInOneLine)
{
    TempDir dir("kest-profile");
    const std::string empty = dir.path() + "/empty.profile", long_ = dir.path() + "/long.profile";
    std::ofstream(empty) << "# nothing but this\n\n";
    std::ofstream(long_) << std::string(5000, 'a') << " FAIL why\n";
    const std::string fifo = dir.path() + "/fifo";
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
    const Profile url = shippedProfile("");
    EXPECT_NE(url.find("", "fstat-after-ftruncate"), nullptr) << "the client's quirk holds on any target";
    EXPECT_EQ(url.find("", "refused-open-beside-writer"), nullptr) << "xrootd's own is not assumed of a URL";
    const Profile posc = shippedProfile("posc");
    EXPECT_NE(posc.find("posc", "fstat-after-ftruncate"), nullptr);
    EXPECT_NE(posc.find("posc", "refused-open-beside-writer"), nullptr);
    const Expectation *kill = posc.find("posc", "kestkill-abandoned");
    ASSERT_NE(kill, nullptr);
    EXPECT_EQ(kill->where.rfind("posc.profile:", 0), 0u) << kill->where;
    EXPECT_EQ(shippedProfile("plain").find("plain", "kestkill-abandoned"), nullptr);
}

// ---- judging -------------------------------------------------------------------------

CaseResult seen(Verdict v, Ending end, std::string name = "kestpatch-1000-bytes")
{
    CaseResult r;
    r.name = std::move(name);
    r.verdict = v;
    r.expectedEnd = {Ending::Kind::Status, 0};
    r.seenEnd = end;
    if (v == Verdict::Fail) r.reasons = {"ended with " + end.describe() + ", expected status 0"};
    if (v == Verdict::Note) r.note = "kept";
    return r;
}

TEST(JudgeAgainstProfile, TurnsEachOutcomeIntoItsVerdict)
{
    const Profile p = parseProfile("kestpatch-1000-bytes FAIL status 255 no write\n"
                                   "kestkill-abandoned FAIL removed\n"
                                   "other/kesthead-0-bytes FAIL only there\n"
                                   "hung-fsync found never returns\n",
                                   "t.profile");
    const Ending s255{Ending::Kind::Status, 255}, s0{Ending::Kind::Status, 0}, sig9{Ending::Kind::Signal, 9};
    struct Row {
        const char *what;
        CaseResult in;
        std::string target;
        bool strict;
        Verdict out;
        const char *firstReason; // nullptr: not checked here
    } table[] = {
        {"the known failure", seen(Verdict::Fail, s255), "", false, Verdict::XFail, nullptr},
        {"the known failure, strict", seen(Verdict::Fail, s255), "", true, Verdict::Fail, nullptr},
        {"a pass where a failure is known", seen(Verdict::Pass, s0), "", false, Verdict::XPass,
         "the profile is out of date: it expects FAIL (status 255) here (t.profile:1: no write), and the case passed"},
        {"a pass, strict: still out of date", seen(Verdict::Pass, s0), "", true, Verdict::XPass, nullptr},
        {"a note where a failure is known", seen(Verdict::Note, sig9, "kestkill-abandoned"), "", false, Verdict::XPass,
         "the profile is out of date: it expects FAIL here (t.profile:2: removed), and the case left a note: kept"},
        {"another failure than the known one", seen(Verdict::Fail, s0), "", false, Verdict::Fail, nullptr},
        {"any ending when none is given", seen(Verdict::Fail, sig9, "kestkill-abandoned"), "", false, Verdict::XFail, nullptr},
        {"a case the profile does not name", seen(Verdict::Fail, s255, "kestcut-new-file"), "", false, Verdict::Fail, nullptr},
        {"an entry of another target", seen(Verdict::Pass, s0, "kesthead-0-bytes"), "plain", false, Verdict::Pass, nullptr},
        {"an entry of this target", seen(Verdict::Pass, s0, "kesthead-0-bytes"), "other", false, Verdict::XPass, nullptr},
        {"a finding of a known kind", seen(Verdict::Fail, {}, "hung-fsync"), "", false, Verdict::XFail, nullptr},
        {"a known kind not met: no news", seen(Verdict::Pass, {}, "hung-fsync"), "", false, Verdict::Pass, nullptr},
    };
    for (Row &row : table) {
        CaseResult r = row.in;
        judgeAgainstProfile(p, row.target, r, row.strict);
        EXPECT_EQ(verdictName(r.verdict), std::string(verdictName(row.out))) << row.what;
        if (row.firstReason) {
            ASSERT_FALSE(r.reasons.empty()) << row.what;
            EXPECT_EQ(r.reasons.front(), row.firstReason) << row.what;
        }
        const bool knownExpected = row.out == Verdict::XFail || row.out == Verdict::XPass ||
                                   (row.strict && row.out == Verdict::Fail);
        EXPECT_EQ(r.known.has_value(), knownExpected) << row.what;
    }
}

TEST(JudgeAgainstProfile, AnotherFailureSaysWhatWasExpected)
{
    const Profile p = parseProfile("kestpatch-1000-bytes FAIL status 255 no write\n", "t.profile");
    CaseResult r = seen(Verdict::Fail, {Ending::Kind::Status, 0});
    judgeAgainstProfile(p, "", r, false);
    ASSERT_EQ(r.reasons.size(), 2u);
    EXPECT_EQ(r.reasons.back(), "not the known deviation: the profile expects FAIL (status 255) (t.profile:1: no write)");
    EXPECT_FALSE(r.known.has_value());
}

TEST(JudgeAgainstProfile, ALaterEntryReplacesAnEarlierOne)
{
    Profile p = parseProfile("kestkill-abandoned FAIL signal 9 shipped\n", "posc.profile");
    p.add(parseProfile("kestkill-abandoned FAIL status 255 the site's own\n", "site.profile"));
    CaseResult r = seen(Verdict::Fail, {Ending::Kind::Status, 255}, "kestkill-abandoned");
    judgeAgainstProfile(p, "", r, false);
    EXPECT_EQ(r.verdict, Verdict::XFail);
    EXPECT_EQ(r.known->reason, "the site's own");
    EXPECT_EQ(r.known->where, "site.profile:1");
}

TEST(JudgeAgainstProfile, ALineForTheTargetHoldsOverOneForEveryTarget)
{
    const Profile p = parseProfile("posc/kestkill-abandoned FAIL signal 9 persist-on-close here\n"
                                   "kestkill-abandoned FAIL status 255 refused everywhere else\n",
                                   "site.profile");
    ASSERT_NE(p.find("posc", "kestkill-abandoned"), nullptr);
    EXPECT_EQ(p.find("posc", "kestkill-abandoned")->reason, "persist-on-close here");
    EXPECT_EQ(p.find("plain", "kestkill-abandoned")->reason, "refused everywhere else");
}

TEST(Verdicts, FailAndXpassFailARun)
{
    EXPECT_TRUE(failing(Verdict::Fail));
    EXPECT_TRUE(failing(Verdict::XPass));
    EXPECT_FALSE(failing(Verdict::XFail));
    EXPECT_FALSE(failing(Verdict::Note));
    EXPECT_FALSE(failing(Verdict::Pass));
}

} // namespace
} // namespace kest::test
