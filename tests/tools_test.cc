// The small helpers of suite/tools/ that everything else builds on: merging settings into
// an environment, filling in placeholders, taking a URL apart, and the names of targets
// given by URL, the line about a name server that does not answer, and a child fed
// request after request. No server.
#include "cli/targets.hh"
#include "tools/host_lookup.hh"
#include "tools/process.hh"
#include "tools/safe_file.hh"
#include "tools/temp_dir.hh"
#include "tools/text.hh"
#include "tools/url.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <XrdCl/XrdClURL.hh>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kest::UrlParts;
using Strings = std::vector<std::string>;

// ---- settings merged into an environment ----------------------------------------------

struct Merge {
    const char *name;
    Strings env, settings, expected;
};

void PrintTo(const Merge &c, std::ostream *os) { *os << c.name; }

class WithSettings : public ::testing::TestWithParam<Merge> {};

TEST_P(WithSettings, ReplacesByNameAndAddsAtTheEnd)
{
    EXPECT_EQ(kest::withSettings(GetParam().env, GetParam().settings), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Environment, WithSettings,
    ::testing::Values(
        Merge{"NoSettings", {"A=1", "B=2"}, {}, {"A=1", "B=2"}},
        Merge{"Replaces", {"A=1", "B=2", "C=3"}, {"B=9"}, {"A=1", "C=3", "B=9"}},
        Merge{"Adds", {"A=1"}, {"D=4"}, {"A=1", "D=4"}},
        // The child's getenv reads the first entry of a name: a name given twice must
        // reach it once, with the later value.
        Merge{"LaterSettingWins", {"X=0"}, {"X=1", "Y=2", "X=3"}, {"Y=2", "X=3"}},
        Merge{"NameIsWholeUpToEquals", {"AB=1", "A=2", "A_B=3"}, {"A=9"}, {"AB=1", "A_B=3", "A=9"}},
        Merge{"ValueMayHoldEquals", {"A=1"}, {"A=b=c"}, {"A=b=c"}},
        Merge{"EmptyValueIsSet", {"A=1"}, {"A="}, {"A="}},
        Merge{"WithoutEqualsOnlyRemoves", {"A=1", "B=2"}, {"A"}, {"B=2"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Environment, OfThisProcessWithSettings)
{
    setenv("KEST_TOOLS_TEST", "before", 1);
    const Strings env = kest::environmentWith({"KEST_TOOLS_TEST=after"});
    unsetenv("KEST_TOOLS_TEST");
    EXPECT_EQ(std::count_if(env.begin(), env.end(),
                            [](const std::string &e) { return e.rfind("KEST_TOOLS_TEST=", 0) == 0; }),
              1);
    EXPECT_NE(std::find(env.begin(), env.end(), "KEST_TOOLS_TEST=after"), env.end());
    const char *path = std::getenv("PATH");
    ASSERT_NE(path, nullptr);
    EXPECT_NE(std::find(env.begin(), env.end(), std::string("PATH=") + path), env.end()) << "the rest is kept";
}

TEST(Environment, SetInThisProcess)
{
    setenv("KEST_TOOLS_GONE", "x", 1);
    kest::setInEnvironment({"KEST_TOOLS_SET=a=b", "KEST_TOOLS_GONE", "KEST_TOOLS_SET=c"});
    ASSERT_NE(std::getenv("KEST_TOOLS_SET"), nullptr);
    EXPECT_STREQ(std::getenv("KEST_TOOLS_SET"), "c");
    EXPECT_EQ(std::getenv("KEST_TOOLS_GONE"), nullptr);
    unsetenv("KEST_TOOLS_SET");
}

// ---- placeholders ----------------------------------------------------------------------

struct Fill {
    const char *name;
    std::string text, mark, with, expected;
};

void PrintTo(const Fill &c, std::ostream *os) { *os << c.name; }

class ReplaceAll : public ::testing::TestWithParam<Fill> {};

TEST_P(ReplaceAll, FillsEveryPlaceholderOnce)
{
    EXPECT_EQ(kest::replaceAll(GetParam().text, GetParam().mark, GetParam().with), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Text, ReplaceAll,
    ::testing::Values(Fill{"One", "file {url} missing", "{url}", "root://h//f", "file root://h//f missing"},
                      Fill{"Every", "{url} and {url}", "{url}", "u", "u and u"},
                      Fill{"Adjacent", "{x}{x}{x}", "{x}", "yy", "yyyyyy"},
                      Fill{"None", "no mark", "{url}", "u", "no mark"},
                      Fill{"ToEmpty", "a{x}b{x}", "{x}", "", "ab"},
                      // What the value brings in is left as it is: no endless filling.
                      Fill{"ValueHoldsTheMark", "a{url}b", "{url}", "<{url}>", "a<{url}>b"},
                      Fill{"MarkMadeByTheFill", "{{url}url}", "{url}", "", "{url}"},
                      Fill{"BackToPlaceholder", "open root://h//f: root://h//f", "root://h//f", "{url}",
                           "open {url}: {url}"},
                      Fill{"EmptyMark", "text", "", "x", "text"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- URLs taken apart ---------------------------------------------------------------------

struct Split {
    const char *name;
    std::string url;
    UrlParts expected;
};

void expectParts(const UrlParts &seen, const UrlParts &expected, const std::string &url)
{
    EXPECT_EQ(seen.scheme, expected.scheme) << url;
    EXPECT_EQ(seen.userInfo, expected.userInfo) << url;
    EXPECT_EQ(seen.user, expected.user) << url;
    EXPECT_EQ(seen.password, expected.password) << url;
    EXPECT_EQ(seen.hostPort, expected.hostPort) << url;
    EXPECT_EQ(seen.host, expected.host) << url;
    EXPECT_EQ(seen.port, expected.port) << url;
    EXPECT_EQ(seen.path, expected.path) << url;
    EXPECT_EQ(seen.query, expected.query) << url;
}

void PrintTo(const Split &c, std::ostream *os) { *os << c.name; }

class SplitUrl : public ::testing::TestWithParam<Split> {};

TEST_P(SplitUrl, TakesItApartAsWritten) { expectParts(kest::splitUrl(GetParam().url), GetParam().expected, GetParam().url); }

const std::nullopt_t none = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Url, SplitUrl,
    ::testing::Values(
        Split{"Plain", "root://host:1094//dir/", {"root", none, "", "", "host:1094", "host", "1094", "/dir/", none}},
        Split{"NoPort", "root://host//dir/", {"root", none, "", "", "host", "host", none, "/dir/", none}},
        Split{"EmptyPort", "root://host://dir", {"root", none, "", "", "host:", "host", "", "/dir", none}},
        Split{"UserAndPassword", "roots://u:p:w@h:1//d/?authz=t&x=y",
              {"roots", "u:p:w", "u", "p:w", "h:1", "h", "1", "/d/", "authz=t&x=y"}},
        Split{"UserOnly", "root://u@h//d", {"root", "u", "u", "", "h", "h", none, "/d", none}},
        Split{"EmptyUser", "root://:pw@h//d", {"root", ":pw", "", "pw", "h", "h", none, "/d", none}},
        // The user part ends at the last '@': nothing of the password is read as the host.
        Split{"PasswordWithAt", "root://u:p@w@host:2//d", {"root", "u:p@w", "u", "p@w", "host:2", "host", "2", "/d", none}},
        // A '?' before an '@' in the host part is part of the user part, as the client reads it.
        Split{"PasswordWithQuestionMark", "root://u:p?w@host:2//d/?q",
              {"root", "u:p?w", "u", "p?w", "host:2", "host", "2", "/d/", "q"}},
        Split{"QueryInHostPart", "root://host:2?authz=x//d", {"root", none, "", "", "host:2", "host", "2", none, "authz=x//d"}},
        Split{"Ipv6", "root://[::1]:1094//d/", {"root", none, "", "", "[::1]:1094", "[::1]", "1094", "/d/", none}},
        Split{"Ipv6NoPort", "root://[::1]//d/", {"root", none, "", "", "[::1]", "[::1]", none, "/d/", none}},
        Split{"Ipv6Zone", "xroots://[fe80::1%eth0]:1//d/",
              {"xroots", none, "", "", "[fe80::1%eth0]:1", "[fe80::1%eth0]", "1", "/d/", none}},
        Split{"Ipv6Unclosed", "root://[::1//d/", {"root", none, "", "", "[::1", "[::1", none, "/d/", none}},
        Split{"Ipv6TrailingJunk", "root://[::1]x:5//d/", {"root", none, "", "", "[::1]x:5", "[::1]", none, "/d/", none}},
        Split{"Ipv6Unbracketed", "root://::1:5//d/", {"root", none, "", "", "::1:5", "", ":1:5", "/d/", none}},
        Split{"NoHost", "root:///d", {"root", none, "", "", "", "", none, "d", none}},
        Split{"NoPath", "root://h:1", {"root", none, "", "", "h:1", "h", "1", none, none}},
        Split{"RootSlashOnly", "root://h:1/", {"root", none, "", "", "h:1", "h", "1", "", none}},
        Split{"LoginToken", "root://h//d/?a=b?c", {"root", none, "", "", "h", "h", none, "/d/", "a=b?c"}},
        Split{"NoScheme", "host:1094//dir", {"", none, "", "", "host:1094", "host", "1094", "/dir", none}},
        Split{"Address", "[::ffff:127.0.0.1]:4000", {"", none, "", "", "[::ffff:127.0.0.1]:4000", "[::ffff:127.0.0.1]", "4000", none, none}},
        Split{"Empty", "", {"", none, "", "", "", "", none, none, none}}),
    [](const auto &info) { return std::string(info.param.name); });

// For a URL the client library takes as it is written, the parts are the ones it reads.
TEST(SplitUrl, AgreesWithTheClientLibrary)
{
    for (const std::string url :
         {"root://127.0.0.1:1094//scratch/kest/", "xroot://data01.example.org//scratch/kest",
          "roots://[::1]:1094//tmp/", "xroots://[fe80::1%eth0]:1094//tmp/", "root://[::ffff:127.0.0.1]:1//d/",
          "root://user:pw@host:1//d/?authz=t&x.token=u", "root://user@host:7//d/", "root://u:p:q@h:2//d/",
          "root://host:3//a b/c d/", "root://host:65535//d/./e/", "https://a:b@h:1/x"}) {
        const XrdCl::URL client(url);
        ASSERT_TRUE(client.IsValid()) << url;
        const UrlParts u = kest::splitUrl(url);
        EXPECT_EQ(u.scheme, client.GetProtocol()) << url;
        EXPECT_EQ(u.user, client.GetUserName()) << url;
        EXPECT_EQ(u.password, client.GetPassword()) << url;
        EXPECT_EQ(u.host, client.GetHostName()) << url;
        EXPECT_EQ(u.port.value_or("1094"), std::to_string(client.GetPort())) << url;
        EXPECT_EQ(u.path.value_or(""), client.GetPath()) << url;
        EXPECT_EQ(u.query ? "?" + *u.query : "", client.GetParamsAsString()) << url;
    }
}

// ---- the names of targets given by URL ----------------------------------------------------

struct Naming {
    const char *name;
    Strings urls, expected;
};

void PrintTo(const Naming &c, std::ostream *os) { *os << c.name; }

class TargetNames : public ::testing::TestWithParam<Naming> {};

TEST_P(TargetNames, AreTheHostAndPortWithoutTheUserPart)
{
    std::vector<kest::TargetChoice> targets;
    for (const std::string &url : GetParam().urls) {
        kest::TargetChoice t;
        t.service.url = url;
        targets.push_back(t);
    }
    ASSERT_EQ(kest::nameTargets(targets), "");
    Strings names;
    for (const auto &t : targets) names.push_back(t.name);
    EXPECT_EQ(names, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, TargetNames,
    ::testing::Values(
        Naming{"HostAndPort", {"root://data01.example.org:1094//d/", "root://h//d/"}, {"data01.example.org:1094", "h"}},
        Naming{"UserPartLeftOut", {"root://u:pw@h:1//d/?authz=t", "root://u:p@w@h:2//d/"}, {"h:1", "h:2"}},
        // A '?' in a password does not end the host part early: no piece of the
        // password becomes the name.
        Naming{"PasswordWithQuestionMark", {"root://kestuser:pw?Secret@h:1//d/"}, {"h:1"}},
        Naming{"Ipv6", {"root://[::1]:1094//d/", "root://[fe80::1%eth0]//d/"}, {"::1:1094", "fe80::1eth0"}},
        Naming{"NoHost", {"root:///d/", "root:///e/"}, {"url", "url-2"}},
        Naming{"SameHostTwice", {"root://h:1//a/", "root://h:1//b/"}, {"h:1", "h:1-2"}},
        Naming{"LongHost", {"root://" + std::string(100, 'h') + "//d/"}, {std::string(64, 'h')}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the one way kest writes a file ------------------------------------------------------

namespace fs = std::filesystem;

std::string contentOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

mode_t modeOf(const std::string &path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// What is in a folder: no temporary file of a write is ever left.
Strings entriesOf(const std::string &dir)
{
    Strings names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file of the test's own that only it may read, outside the folder written to: what a
// link planted at the name points at.
struct Victim {
    kest::TempDir dir{"kest-safe-file-victim"};
    std::string path = dir.path() + "/secret";
    Victim()
    {
        std::ofstream(path) << "the test's own secret\n";
        chmod(path.c_str(), 0600);
    }
    void expectUntouched() const
    {
        EXPECT_EQ(contentOf(path), "the test's own secret\n");
        EXPECT_EQ(modeOf(path) & 07777, 0600u);
    }
};

// What someone put at the name before kest writes it.
struct Planted {
    const char *name;
    std::function<void(const std::string &name, const Victim &victim)> plant;
};

void PrintTo(const Planted &p, std::ostream *os) { *os << p.name; }

class SafeFileOver : public ::testing::TestWithParam<Planted> {};

// Whatever is at the name, the file is a new regular one with the content and mode asked
// for, the victim a link or hard link led to is unchanged, and nothing else is left.
TEST_P(SafeFileOver, ReplacesTheNameAndFollowsNoLink)
{
    kest::TempDir dir("kest-safe-file");
    Victim victim;
    const std::string name = dir.path() + "/report.xml";
    GetParam().plant(name, victim);
    EXPECT_EQ(kest::writeFile(name, "<report/>\n", 0640), "");
    EXPECT_TRUE(S_ISREG(modeOf(name))) << "the name is now a regular file";
    EXPECT_EQ(modeOf(name) & 07777, 0640u);
    EXPECT_EQ(contentOf(name), "<report/>\n");
    EXPECT_EQ(entriesOf(dir.path()), Strings{"report.xml"});
    victim.expectUntouched();
    EXPECT_EQ(entriesOf(victim.dir.path()), Strings{"secret"}) << "nothing made beside the victim";
}

INSTANTIATE_TEST_SUITE_P(
    Names, SafeFileOver,
    ::testing::Values(
        Planted{"Nothing", [](const std::string &, const Victim &) {}},
        Planted{"AnOldFile", [](const std::string &n, const Victim &) { std::ofstream(n) << "an older, longer report"; }},
        Planted{"ALinkToAFileOfTheUsers",
                [](const std::string &n, const Victim &v) { fs::create_symlink(v.path, n); }},
        Planted{"ARelativeLink",
                [](const std::string &n, const Victim &v) {
                    fs::create_symlink(fs::relative(v.path, fs::path(n).parent_path()), n);
                }},
        Planted{"ADanglingLink", [](const std::string &n, const Victim &v) { fs::create_symlink(v.path + "-new", n); }},
        Planted{"AHardLink", [](const std::string &n, const Victim &v) { fs::create_hard_link(v.path, n); }},
        Planted{"ALinkToAFolder", [](const std::string &n, const Victim &v) { fs::create_directory_symlink(v.dir.path(), n); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SafeFile, ANameThatIsAFolderIsRefusedAndLeftAlone)
{
    kest::TempDir dir("kest-safe-file");
    const std::string name = dir.path() + "/out";
    fs::create_directory(name);
    EXPECT_EQ(kest::writeFile(name, "x"), "Is a directory");
    EXPECT_TRUE(fs::is_directory(name));
    EXPECT_EQ(entriesOf(dir.path()), Strings{"out"});
}

TEST(SafeFile, AFolderThatIsNotThereIsSaid)
{
    kest::TempDir dir("kest-safe-file");
    EXPECT_EQ(kest::writeFile(dir.path() + "/none/out", "x"), "No such file or directory");
    EXPECT_EQ(kest::writeFile("", "x"), "No such file or directory");
}

// A device is written as it is: /dev/null stays what it is.
TEST(SafeFile, ADeviceIsWrittenDirectly)
{
    EXPECT_EQ(kest::writeFile("/dev/null", "nothing to keep"), "");
    EXPECT_TRUE(S_ISCHR(modeOf("/dev/null")));
}

// A pipe with a reader gets the bytes; one that nothing reads is refused at once, never
// waited on.
TEST(SafeFile, APipeIsWrittenDirectlyOnlyWhenSomethingReadsIt)
{
    kest::TempDir dir("kest-safe-file");
    const std::string fifo = dir.path() + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(kest::writeFile(fifo, "x"), "it is a pipe that nothing reads");
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(kest::writeFile(fifo, "through the pipe"), "");
    char got[64] = {};
    EXPECT_EQ(read(reader, got, sizeof got), 16);
    EXPECT_EQ(std::string(got), "through the pipe");
    close(reader);
    EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
    EXPECT_EQ(entriesOf(dir.path()), Strings{"pipe"});
}

// A link to this process's own standard output or error (as /dev/stdout is) is written
// through, to that stream, and stays a link; so does a link to /dev/null.
TEST(SafeFile, ALinkToItsOwnStreamIsWrittenThrough)
{
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        SCOPED_TRACE("fd " + std::to_string(fd));
        kest::TempDir dir("kest-safe-file");
        const std::string stream = dir.path() + "/stream", name = dir.path() + "/report";
        const int file = open(stream.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(file, 0);
        fflush(nullptr);
        const int saved = dup(fd);
        dup2(file, fd);
        fs::create_symlink("/proc/self/fd/" + std::to_string(fd), name);
        const std::string why = kest::writeFile(name, "to the stream\n");
        dup2(saved, fd);
        close(saved);
        close(file);
        EXPECT_EQ(why, "");
        EXPECT_EQ(contentOf(stream), "to the stream\n");
        EXPECT_TRUE(S_ISLNK(modeOf(name)));
    }
    kest::TempDir dir("kest-safe-file");
    const std::string name = dir.path() + "/null";
    fs::create_symlink("/dev/null", name);
    EXPECT_EQ(kest::writeFile(name, "nothing"), "");
    EXPECT_TRUE(S_ISLNK(modeOf(name)));
}

// A file not finished (kest stopped, a write failed) leaves the name as it was and no
// temporary file.
TEST(SafeFile, AFileNotFinishedLeavesTheNameAsItWas)
{
    kest::TempDir dir("kest-safe-file");
    const std::string name = dir.path() + "/kest.prom";
    std::ofstream(name) << "the last run's metrics\n";
    {
        std::string why;
        std::unique_ptr<kest::SafeFile> file = kest::SafeFile::open(name, 0644, why);
        ASSERT_TRUE(file) << why;
        file->write("half of the new");
        EXPECT_EQ(entriesOf(dir.path()).size(), 2u) << "the new file is written beside the name";
    }
    EXPECT_EQ(contentOf(name), "the last run's metrics\n");
    EXPECT_EQ(entriesOf(dir.path()), Strings{"kest.prom"});
}

} // namespace

namespace {

// ---- a name server that does not answer ------------------------------------------------

struct SilentLookup {
    const char *name;
    kest::HostLookup lookup;
    double startSeconds;
    std::string line;
};

void PrintTo(const SilentLookup &c, std::ostream *os) { *os << c.name; }

class SilentResolverNote : public ::testing::TestWithParam<SilentLookup> {};

TEST_P(SilentResolverNote, SaysWhatWasAskedWhatItCostsAndTheLinesThatMendIt)
{
    EXPECT_EQ(kest::silentResolverNote(GetParam().lookup, std::chrono::seconds(1), GetParam().startSeconds),
              GetParam().line);
}

const std::string askedFor = "the name server did not answer within 1.0 s when asked for ";
const std::string libraries = ", which the XRootD libraries ask for as each program that uses them starts: ";

INSTANTIATE_TEST_SUITE_P(
    HostLookup, SilentResolverNote,
    ::testing::Values(
        SilentLookup{"AllAnswered", {"vm", {"192.0.2.2", "fd00::2"}, {}, false}, 0.03, ""},
        // Each address left waiting, with the host's name: that answers the look-up of the
        // name too.
        SilentLookup{"Addresses",
                     {"vm", {"192.0.2.2", "fd00::2"}, {"192.0.2.2", "fd00::2"}, true},
                     20.26,
                     askedFor + "the names of this host's addresses 192.0.2.2 and fd00::2" + libraries +
                         "kest took 20.3 s to start, and each probe and server it starts waits as long; to mend it, "
                         "add \"192.0.2.2 vm\" and \"fd00::2 vm\" to /etc/hosts"},
        // The first address was answered: only the one still waiting is named.
        SilentLookup{"LastAddress",
                     {"vm", {"192.0.2.2", "fd00::2"}, {"fd00::2"}, true},
                     5.04,
                     askedFor + "the name of this host's address fd00::2" + libraries +
                         "kest took 5.0 s to start, and each probe and server it starts waits as long; to mend it, "
                         "add \"fd00::2 vm\" to /etc/hosts"},
        SilentLookup{"NameWithAnAddress",
                     {"vm", {"10.1.2.3"}, {}, true},
                     5.1,
                     askedFor + "the addresses of this host's name \"vm\"" + libraries +
                         "kest took 5.1 s to start, and each probe and server it starts waits as long; to mend it, "
                         "add \"10.1.2.3 vm\" to /etc/hosts"},
        SilentLookup{"NameWithoutAddresses",
                     {"vm", {}, {}, true},
                     5.1,
                     askedFor + "the addresses of this host's name \"vm\"" + libraries +
                         "kest took 5.1 s to start, and each probe and server it starts waits as long; to mend it, "
                         "add \"127.0.1.1 vm\" to /etc/hosts"},
        // kest's own start was quick (or unknown, -1): what is known is the bound.
        SilentLookup{"QuickStart",
                     {"vm", {"192.0.2.2"}, {"192.0.2.2"}, true},
                     -1,
                     askedFor + "the name of this host's address 192.0.2.2" + libraries +
                         "kest and each probe and server it starts wait more than 1.0 s for them; to mend it, "
                         "add \"192.0.2.2 vm\" to /etc/hosts"},
        // A host's name is whatever was set: shown escaped, on one line.
        SilentLookup{"OddHostName",
                     {"v\"m\n", {}, {}, true},
                     2,
                     askedFor + "the addresses of this host's name \"v\\\"m\\n\"" + libraries +
                         "kest took 2.0 s to start, and each probe and server it starts waits as long; to mend it, "
                         "add \"127.0.1.1 v\\\"m\\n\" to /etc/hosts"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HostLookup, TheTimeSinceStartGrowsWithTheClock)
{
    const double before = kest::secondsSinceStart();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double after = kest::secondsSinceStart();
    ASSERT_GE(before, 0) << "this process's start is not known";
    EXPECT_GE(after - before, 0.05);
}

// A child that answers request after request: `cat` gives each line back as it is sent.
kest::Command fed(const std::vector<std::string> &args)
{
    kest::Command c;
    c.program = args[0];
    c.args = args;
    c.env = kest::environmentWith({});
    c.feed = true;
    return c;
}

TEST(FedProcess, AnswersEachLineAsItIsSent)
{
    kest::Process cat(fed({"/usr/bin/cat", "/nonexistent-kest-file", "-"}));
    const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(30); };
    std::string line;
    for (const char *request : {"first", "second\tof two"}) {
        ASSERT_TRUE(cat.send(std::string(request) + "\n", soon()));
        ASSERT_EQ(cat.readLine(line, soon()), kest::Process::Read::Line);
        EXPECT_EQ(line, request);
    }
    ASSERT_TRUE(cat.send("a\nb\n", soon()));
    ASSERT_EQ(cat.readLine(line, soon()), kest::Process::Read::Line);
    EXPECT_EQ(line, "a");
    ASSERT_EQ(cat.readLine(line, soon()), kest::Process::Read::Line);
    EXPECT_EQ(line, "b") << "a line read with the one before is kept for the next read";
    const kest::Outcome o = cat.stop(std::chrono::seconds(5));
    EXPECT_NE(o.err.find("/nonexistent-kest-file"), std::string::npos) << "its standard error is kept: " << o.err;
}

TEST(FedProcess, ASilentChildTimesOutOrIsCancelled)
{
    kest::Process cat(fed({"/usr/bin/cat"}));
    std::string line;
    EXPECT_EQ(cat.readLine(line, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)),
              kest::Process::Read::TimedOut);
    const std::atomic<bool> cancel{true};
    EXPECT_EQ(cat.readLine(line, std::chrono::steady_clock::now() + std::chrono::seconds(30), &cancel),
              kest::Process::Read::Cancelled);
    EXPECT_FALSE(cat.ended());
}

TEST(FedProcess, AChildThatEndedReadsAsEndedAndTakesNothing)
{
    kest::Process done(fed({"/usr/bin/true"}));
    std::string line;
    const auto soon = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    EXPECT_EQ(done.readLine(line, soon), kest::Process::Read::Ended);
    while (!done.ended() && std::chrono::steady_clock::now() < soon)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(done.ended());
    // A write to a child that ended fails, rather than raising SIGPIPE in this process.
    EXPECT_FALSE(done.send(std::string(1 << 20, 'x'), soon));
}

} // namespace
