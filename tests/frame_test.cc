// What all probes share: the usage reply, an open that fails, and the fill patterns.
#include "harness.hh"

#include "patterns.hh"
#include "services/xrootd_server.hh"
#include "tools/text.hh"

#include <cctype>

namespace kest::test {
namespace {

// Both suites that run over every probe draw their names from this list.
const std::vector<std::string> allProbes = probeNames();

// The probes that begin with the open; kestreverse stats first and has its own tests.
std::vector<std::string> openingProbes()
{
    // Keeps the order of the probe table and takes just the probes whose recorded first call is
    // Open, as OpenFailure expects that call and no other.
    std::vector<std::string> names;
    for (const ProbeInfo &p : probeTable())
        if (p.firstCall == "Open") names.push_back(p.name);
    return names;
}

// One way to start a probe without a usable URL in first place.
struct UsageCase {
    const char *name;
    std::vector<std::string> args;
    std::string argv0;
    // NoArgument and EmptyArgv have the same empty args; this flag alone tells them apart.
    bool noArguments;
};

// The names end up in test names, so they must be unique and hold only letters, digits and
// underscores. EmptyArgumentThenMore has a URL in second place, which must not be picked up in
// place of the empty first one.
const UsageCase usageCases[] = {
    {"NoArgument", {}, "", false},
    {"EmptyArgument", {""}, "", false},
    {"EmptyArgumentThenMore", {"", "root://127.0.0.1:1//ignored", "x"}, "", false},
    {"StartedUnderAnotherName", {}, "/some/where/renamed-probe", false},
    {"EmptyArgv", {}, "", true},
};

class Usage : public ::testing::TestWithParam<std::tuple<std::string, UsageCase>> {};

// All the cases must give the same reply. The expected line depends on the probe alone, so the
// renamed start shows that argv[0] does not reach the message.
TEST_P(Usage, RepliesWithTheFixedLineAndStatus22WithoutTouchingTheFile)
{
    const auto &[probe, c] = GetParam();
    ProbeOptions options;
    options.argv0 = c.argv0;
    options.noArguments = c.noArguments;
    ProbeRun run = runProbe(probe, c.args, options);

    // The exit status means something only if the probe ended by itself, so any other end stops
    // the test here.
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, ProbeInfo::usageStatus);
    EXPECT_EQ(run.outcome.err, findProbe(probe)->usageLine());
    EXPECT_EQ(run.outcome.out, "");
    EXPECT_TRUE(run.sequence().empty()) << "no call may be made on the file";
    // The setup of the POSIX layer is recorded in calls but does not count in sequence, which is
    // why one must be empty and the other not. The check also guards front(), which is undefined
    // on an empty vector.
    ASSERT_FALSE(run.calls.empty());
    EXPECT_EQ(run.calls.front().name, "XrdPosixXrootd");
    EXPECT_EQ(run.calls.front().num("maxfd"), 255);
    EXPECT_EQ(run.calls.front().num("maxdir"), 0);
    EXPECT_EQ(run.calls.front().num("maxthr"), 0);
    EXPECT_TRUE(run.teardownRan) << "exit still tears the POSIX layer down";
}

INSTANTIATE_TEST_SUITE_P(AllProbes, Usage, ::testing::Combine(::testing::ValuesIn(allProbes), ::testing::ValuesIn(usageCases)),
                         [](const auto &info) {
                             return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

// Arguments that name a local file: the POSIX layer would open (and for the writing
// modes create) it on this machine. Each is refused like a missing URL, and nothing
// appears on the local disk. "{dir}" stands for a private local folder.
const char *localForms[] = {"{dir}/plain-path", "file://{dir}/file-url", "file://localhost{dir}/file-host",
                            "relative-path", "{dir}/root://not-a-scheme", "ROOT://127.0.0.1:1//upper-case"};

class LocalPath : public ::testing::TestWithParam<std::tuple<std::string, const char *>> {};

TEST_P(LocalPath, IsRefusedLikeAMissingUrlAndNothingIsCreated)
{
    const auto &[probe, form] = GetParam();
    TempDir dir("kest-local");
    // A form without "{dir}", such as "relative-path", passes through unchanged and depends on the
    // working folder set below.
    const std::string arg = replaceAll(form, "{dir}", dir.path());
    ProbeOptions options;
    options.workdir = dir.path(); // where a relative path would land
    ProbeRun run = runProbe(probe, {arg}, options);

    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 22);
    // Written out here, where Usage asks the probe table for it, so a change made to the table and
    // the probes together still fails.
    EXPECT_EQ(run.outcome.err, "usage: " + probe + " <url>\n");
    EXPECT_TRUE(run.sequence().empty()) << "no call may be made on the file";
    // The folder is new for each test and is also the working folder, so a file created by a local
    // or relative form would be listed.
    EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{}) << "nothing may be created locally";
}

INSTANTIATE_TEST_SUITE_P(AllProbes, LocalPath, ::testing::Combine(::testing::ValuesIn(allProbes), ::testing::ValuesIn(localForms)),
                         [](const auto &info) {
                             std::string name = std::get<0>(info.param) + "_";
                             // The cast is needed because isalnum is undefined for a negative
                             // char.
                             for (const char *c = std::get<1>(info.param); *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// URLs no probe can open, whatever its open mode; "{server}" stands for the test
// server's URL.
struct BadUrl {
    const char *name;
    std::string url;
};

class OpenFailure : public ::testing::TestWithParam<std::tuple<std::string, BadUrl>> {};

// A failed open must end the probe at once, with no further call on the file, while the teardown
// still runs.
TEST_P(OpenFailure, EndsWith255AfterTheOpenAlone)
{
    const auto &[probe, bad] = GetParam();
    // The server's address is filled in when the test runs, so building the parameter list does
    // not ask for the server.
    const std::string url = replaceAll(bad.url, "{server}", testServer().url);
    ProbeRun run = runProbe(probe, {url});

    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 255);
    EXPECT_EQ(run.outcome.err, findProbe(probe)->openFailureMessage(url));
    EXPECT_EQ(run.outcome.out, "");
    // Has to stop the test on a mismatch, since the next line indexes the first call.
    ASSERT_EQ(run.sequence(), std::vector<std::string>{"Open"});
    EXPECT_LT(run.probeCalls()[0].num("result"), 0);
    EXPECT_TRUE(run.teardownRan);
}

INSTANTIATE_TEST_SUITE_P(
    OpeningProbes, OpenFailure,
    ::testing::Combine(::testing::ValuesIn(openingProbes()),
                       ::testing::Values(BadUrl{"NothingListening", "root://127.0.0.1:1//kest-nothing-here"},
                                         BadUrl{"IsADirectory", "{server}/"})),
    [](const auto &info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

// The fill patterns against their definition, across lengths around the periods.
TEST(Patterns, MatchTheirDefinitionAtEveryLength)
{
    // 254 to 257 straddle both periods, 255 and 256. Length 0 must write nothing, and 1000003 is a
    // multiple of neither, so the last period is a partial one.
    for (std::size_t len : {0u, 1u, 254u, 255u, 256u, 257u, 511u, 4096u, 65536u, 1000003u}) {
        // The buffers start as 0x7f so that a byte left unwritten shows, except where the pattern
        // itself holds 127.
        std::string mod255(len, '\x7f'), index(len, '\x7f');
        fillModulo255(mod255.data(), len);
        fillIndex(index.data(), len);
        for (std::size_t i = 0; i < len; ++i) {
            // Stops at the first wrong byte, which keeps a broken fill from reporting up to a
            // million failures.
            ASSERT_EQ(static_cast<unsigned char>(mod255[i]), i % 255) << "modulo-255 fill, length " << len << ", byte " << i;
            ASSERT_EQ(static_cast<unsigned char>(index[i]), i % 256) << "index fill, length " << len << ", byte " << i;
        }
    }
}

// Fixed values where the two fills part: at byte 255 the modulo-255 fill is back at 0 while the
// index fill holds 255 and wraps one byte later.
TEST(Patterns, KnownValues)
{
    std::string big = mod255Fill(10000000);
    EXPECT_EQ(static_cast<unsigned char>(big[254]), 254);
    EXPECT_EQ(static_cast<unsigned char>(big[255]), 0);
    // 65535 is 257 times 255, so a period starts here.
    EXPECT_EQ(static_cast<unsigned char>(big[65535]), 0);
    // 39215 periods of 255 end at 9999825, which leaves 173.
    EXPECT_EQ(static_cast<unsigned char>(big[9999998]), 173);
    EXPECT_EQ(big.find('\xff'), std::string::npos) << "no byte of the modulo-255 fill holds 255";
    EXPECT_EQ(static_cast<unsigned char>(indexFill(300)[256]), 0);
    EXPECT_EQ(static_cast<unsigned char>(indexFill(300)[255]), 255);
}

} // namespace
} // namespace kest::test
