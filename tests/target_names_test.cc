// The targets a command line names: a file of targets read, refused in one line when it
// cannot be used, and every target given a name of its own.
#include "harness.hh"
#include "cli/targets.hh"
#include "tools/text.hh"

#include <sys/stat.h>

#include <fstream>

namespace kest::test {
namespace {

// Checks how the targets of a command line are read from a file and how they get their names.
// readTargetsFile appends what it reads to the caller's vector and returns an empty string, or
// returns one line saying why the file was refused, so the tests compare both the text and the
// vector. nameTargets works on such a vector in place, filling in the names left empty, and
// reports a refusal the same way. The naming tests build their targets in memory and need no file.
// The rule for a single name, goodTargetName, is tested by itself at the end.
class TargetsFile : public ::testing::Test {
protected:
    std::string put(const std::string &text) const
    {
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the path is returned. Binary mode keeps the byte counts that the limit tests
        // depend on.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Must stay declared before path, which is initialised from it.
    TempDir dir{"kest-targets"};
    const std::string path = dir.path() + "/sites";
};

// "NAME URL" or "URL", in the file's order; a name may be what a URL's target is named.
TEST_F(TargetsFile, GivesItsTargetsInOrder)
{
    // One target is there beforehand, to show that reading a file adds to the list and does not
    // replace it.
    std::vector<TargetChoice> targets = {{"given", ServiceChoice{"plain", std::nullopt, ""}}};
    // The last line has no newline and must still count. Of the seven lines three give targets,
    // which with the one already there makes four.
    const std::string why = readTargetsFile(put("# sites to watch\n"
                                                "\n"
                                                "   \t\n"
                                                "cern root://eos.cern.ch//eos/kest/\n"
                                                "  root://other:1094//data/  \n"
                                                "\t# indented comment\n"
                                                "h:1094 roots://h:1094//x/?authz=abc"),
                                            targets);
    EXPECT_EQ(why, "");
    ASSERT_EQ(targets.size(), 4u);
    EXPECT_EQ(targets[0].name, "given") << "what was there stays";
    EXPECT_EQ(targets[1].name, "cern");
    EXPECT_EQ(targets[1].service.url, std::optional<std::string>("root://eos.cern.ch//eos/kest/"));
    EXPECT_EQ(targets[1].service.kind, "");
    EXPECT_EQ(targets[1].service.configFile, "");
    EXPECT_EQ(targets[2].name, "") << "named later, after its URL";
    EXPECT_EQ(targets[2].service.url, std::optional<std::string>("root://other:1094//data/"));
    EXPECT_EQ(targets[3].name, "h:1094");
    EXPECT_EQ(targets[3].service.url, std::optional<std::string>("roots://h:1094//x/?authz=abc"));
}

// What is refused: "{file}" stands for the file.
struct BadFile {
    const char *name;
    // Written to the file as it stands; the tests count its lines from 1, so a fault after one
    // good line is reported as "{file}:2:".
    std::string text;
    std::string says;
};

// Takes the temporary directory and put() from TargetsFile and adds the parameter, so both sets of
// tests write their files the same way.
class TargetsFileRefused : public TargetsFile, public ::testing::WithParamInterface<BadFile> {};

TEST_P(TargetsFileRefused, InOneLine)
{
    std::vector<TargetChoice> targets;
    // The path is known only once the fixture exists, long after the parameters were built, hence
    // the placeholder.
    const std::string says = replaceAll(GetParam().says, "{file}", path);
    const std::string why = readTargetsFile(put(GetParam().text), targets);
    EXPECT_EQ(why, says);
    EXPECT_EQ(why.find('\n'), std::string::npos);
}

// The three limits are each passed by exactly one: a name of 65 characters, a line of
// maxTargetLineBytes + 1 and a file of maxTargetsFileBytes + 1. The too large file holds nothing
// but newlines, so no line in it is too long and only the size of the whole can be the reason.
INSTANTIATE_TEST_SUITE_P(
    Files, TargetsFileRefused,
    ::testing::Values(
        BadFile{"Empty", "", "no targets in {file} (only blank lines and comments)"},
        BadFile{"OnlyCommentsAndBlanks", "# a\n\n  \n#b root://h//\n", "no targets in {file} (only blank lines and comments)"},
        BadFile{"ThreeWords", "a root://h//\nb root://h// extra\n", "{file}:2: a line holds a name and a URL, nothing more"},
        BadFile{"NameWithASlash", "a/b root://h//\n",
                "{file}:1: the name a/b is not one (letters, digits, '.', '_', '-' and ':', at most 64)"},
        BadFile{"NameTooLong", std::string(65, 'n') + " root://h//\n",
                "{file}:1: the name " + std::string(65, 'n') +
                    " is not one (letters, digits, '.', '_', '-' and ':', at most 64)"},
        BadFile{"LineTooLong", "ok root://h//\n" + std::string(maxTargetLineBytes + 1, 'x') + "\n",
                "{file}:2: the line is longer than " + std::to_string(maxTargetLineBytes) +
                    " bytes, more than a name and a URL take"},
        BadFile{"FileTooLarge", std::string(maxTargetsFileBytes + 1, '\n'),
                "the targets file {file} is larger than " + std::to_string(maxTargetsFileBytes) +
                    " bytes, more than a targets file holds"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TargetsFile, ALineAsLongAsAllowedIsTaken)
{
    std::vector<TargetChoice> targets;
    const std::string url = "root://h//" + std::string(maxTargetLineBytes - 13, 'u');
    EXPECT_EQ(readTargetsFile(put("ab " + url + "\n"), targets), "");
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].service.url, std::optional<std::string>(url));
}

// What is not a regular file is refused before anything is read: a pipe without a writer
// does not hold the run up.
TEST_F(TargetsFile, ThatIsNoRegularFileIsRefused)
{
    std::vector<TargetChoice> targets;
    EXPECT_EQ(readTargetsFile(dir.path(), targets),
              "the targets file " + dir.path() + " is a directory; name a file of targets, one per line");
    const std::string fifo = dir.path() + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(readTargetsFile(fifo, targets),
              "the targets file " + fifo + " is not a regular file (a pipe or a device); name a file of targets, one per line");
    EXPECT_EQ(readTargetsFile(dir.path() + "/missing", targets),
              "cannot read the targets file " + dir.path() + "/missing: No such file or directory");
    // Three refusals in a row have left the caller's list as it was.
    EXPECT_TRUE(targets.empty());
}

// ---- naming ----------------------------------------------------------------------------

TargetChoice byUrl(const std::string &url, const std::string &name = "")
{
    // A target from a URL has no kind and no configuration file; an empty name asks nameTargets to
    // make one.
    return {name, ServiceChoice{"", url, ""}};
}

TargetChoice byConfig(const std::string &file, const std::string &name = "")
{
    // A target from a server configuration has the kind "plain" and no URL, so its name has to
    // come from the file's path.
    return {name, ServiceChoice{"plain", std::nullopt, file}};
}

// One naming case: the targets as given and, in the same order, the names they must end up with.
struct Naming {
    const char *name;
    std::vector<TargetChoice> targets;
    std::vector<std::string> names;
};

class NameTargets : public ::testing::TestWithParam<Naming> {};

TEST_P(NameTargets, GivesEachANameOfItsOwn)
{
    // A copy, because the parameter is const and nameTargets writes the names into the vector.
    std::vector<TargetChoice> targets = GetParam().targets;
    EXPECT_EQ(nameTargets(targets), "");
    std::vector<std::string> names;
    for (const TargetChoice &t : targets) names.push_back(t.name);
    EXPECT_EQ(names, GetParam().names);
}

// Given names are reserved before others are made. In StepsAroundTakenNumbers "h-2" is given, so
// the first unnamed target gets "h" and the next, finding "h" and "h-2" taken, gets "h-3".
INSTANTIATE_TEST_SUITE_P(
    Targets, NameTargets,
    ::testing::Values(
        Naming{"UrlByHostAndPort", {byUrl("root://eos.cern.ch:1094//eos/kest/")}, {"eos.cern.ch:1094"}},
        Naming{"UrlWithoutPort", {byUrl("roots://h.example//x/")}, {"h.example"}},
        // The user part is never in a name: it may carry a secret.
        Naming{"UserPartLeftOut", {byUrl("root://alice:s3cr3t@h:1094//x/")}, {"h:1094"}},
        Naming{"QueryLeftOut", {byUrl("root://h?authz=s3cr3t")}, {"h"}},
        Naming{"NoHost", {byUrl("root:///x/")}, {"url"}},
        Naming{"HostCharactersKept", {byUrl("root://[::1]:1094//x/")}, {"::1:1094"}},
        Naming{"LongHostCut", {byUrl("root://" + std::string(100, 'h') + "//x/")}, {std::string(64, 'h')}},
        Naming{"ConfigurationByItsStem", {byConfig("/etc/xrootd/site.cfg")}, {"site"}},
        Naming{"ConfigurationOnlyLastExtension", {byConfig("/etc/xrootd/site.v2.cfg")}, {"site.v2"}},
        Naming{"ConfigurationHiddenKeepsItsDot", {byConfig("/etc/xrootd/.cfg")}, {".cfg"}},
        Naming{"ConfigurationOddCharacters", {byConfig("/srv/my site+1.cfg")}, {"my_site_1"}},
        Naming{"ConfigurationWithoutName", {byConfig("/etc/xrootd/")}, {"server-config"}},
        Naming{"SameHostNumbered", {byUrl("root://h//a/"), byUrl("root://h//b/"), byUrl("root://h//c/")}, {"h", "h-2", "h-3"}},
        // A name given stays; one made steps around it, whatever the order.
        Naming{"GivenNameTakesPrecedence", {byUrl("root://h//a/"), byUrl("root://x//b/", "h")}, {"h-2", "h"}},
        Naming{"StepsAroundTakenNumbers", {byUrl("root://h//a/", "h-2"), byUrl("root://h//b/"), byUrl("root://h//c/")},
               {"h-2", "h", "h-3"}},
        Naming{"AllGiven", {byUrl("root://h//a/", "one"), byConfig("/x.cfg", "two")}, {"one", "two"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(NameTargets, RefusesANameGivenTwice)
{
    // The two equal names belong to a URL and a configuration file: uniqueness holds over targets
    // of both sorts, and the unnamed one between them does not matter.
    std::vector<TargetChoice> targets = {byUrl("root://a//", "site"), byUrl("root://b//"), byConfig("/c.cfg", "site")};
    EXPECT_EQ(nameTargets(targets), "the target name site is given twice");
}

TEST(GoodTargetName, TakesLettersDigitsAndFewMarksUpTo64)
{
    for (const std::string &good : {std::string("a"), std::string("eos.cern.ch:1094"), std::string("A_b-9"),
                                    std::string(64, 'x')})
        EXPECT_TRUE(goodTargetName(good)) << good;
    // Just outside the rule: empty, one character too long, and characters not allowed, among them
    // a newline and the two bytes of a UTF-8 letter, so letters means ASCII letters.
    for (const std::string &bad : {std::string(""), std::string(65, 'x'), std::string("a b"), std::string("a/b"),
                                   std::string("a@b"), std::string("caf\xc3\xa9"), std::string("a\nb")})
        EXPECT_FALSE(goodTargetName(bad)) << bad;
}

} // namespace
} // namespace kest::test
