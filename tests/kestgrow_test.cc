// kestgrow: create or empty, write 4096 modulo-255 bytes, extend to 1,000,000 bytes.
#include "harness.hh"

namespace kest::test {
namespace {

const std::string grown = mod255Fill(4096) + zeros(1000000 - 4096);

struct GrowStart {
    const char *name;
    bool exists;
    std::size_t size;
};

class Grow : public ::testing::TestWithParam<GrowStart> {};

TEST_P(Grow, LeavesThePatternThenZerosToOneMillionBytes)
{
    const GrowStart &c = GetParam();
    std::string url = uniqueFileUrl();
    if (c.exists) writeRemote(url, indexFill(c.size));

    ProbeRun run = runProbe("kestgrow", {url, "extra"});

    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(run.outcome.err, "");
    EXPECT_EQ(run.outcome.out, "");
    ASSERT_EQ(run.sequence(), (std::vector<std::string>{"Open", "Pwrite", "Ftruncate"}));
    const auto calls = run.probeCalls();
    EXPECT_EQ(calls[0].num("oflag"), 578) << "create-and-truncate";
    EXPECT_EQ(calls[0].num("mode"), 0664);
    EXPECT_EQ(calls[1].num("count"), 4096);
    EXPECT_EQ(calls[1].num("offset"), 0);
    EXPECT_EQ(calls[2].num("fd"), calls[0].num("result"));
    EXPECT_EQ(calls[2].num("length"), 1000000);
    EXPECT_TRUE(run.teardownRan);
    EXPECT_TRUE(sameBytes(grown, readRemote(url)));
    removeRemote(url);
}

INSTANTIATE_TEST_SUITE_P(Start, Grow,
                         ::testing::Values(GrowStart{"NewFile", false, 0}, GrowStart{"LongerFile", true, 2000000},
                                           GrowStart{"ShorterFile", true, 100}),
                         [](const auto &info) { return std::string(info.param.name); });

// Neither the write nor the truncation is examined.
struct GrowFault {
    const char *name;
    std::string faults;
    std::string left; // what the file holds when the faulted call never reached the server
};

class GrowFaults : public ::testing::TestWithParam<GrowFault> {};

TEST_P(GrowFaults, StillEndWithStatus0)
{
    const GrowFault &c = GetParam();
    std::string url = uniqueFileUrl();
    ProbeOptions options;
    options.faults = c.faults;
    ProbeRun run = runProbe("kestgrow", {url}, options);
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(run.outcome.err, "");
    EXPECT_EQ(run.sequence(), (std::vector<std::string>{"Open", "Pwrite", "Ftruncate"}));
    EXPECT_TRUE(sameBytes(c.left, readRemote(url)));
    removeRemote(url);
}

INSTANTIATE_TEST_SUITE_P(Injected, GrowFaults,
                         ::testing::Values(GrowFault{"FailedWrite", "Pwrite=-1", zeros(1000000)},
                                           GrowFault{"FailedTruncate", "Ftruncate=-1", mod255Fill(4096)}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kest::test
