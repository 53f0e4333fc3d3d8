// kestcut: 10,000,000 bytes written, cut to 2,000,000, written again at offset 1024.
#include "harness.hh"

namespace kest::test {
namespace {

// Under POSIX rules: the first 1024 bytes survive the cut, then the whole buffer again.
// The buffer is the index fill and 1024 is a multiple of 256, so the file is the index
// fill over all its 10,001,024 bytes.
const std::size_t cutSize = 10001024;

class Cut : public ::testing::TestWithParam<long> {};

TEST_P(Cut, LeavesTheFirstKilobyteThenTheWholeBufferAgain)
{
    const long before = GetParam(); // -1: no file beforehand
    std::string url = uniqueFileUrl();
    if (before >= 0) writeRemote(url, mod255Fill(before));

    ProbeRun run = runProbe("kestcut", {url, "extra"});

    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(run.outcome.err, "");
    EXPECT_EQ(run.outcome.out, "");
    ASSERT_EQ(run.sequence(), (std::vector<std::string>{"Open", "Pwrite", "Ftruncate", "Pwrite"}));
    const auto calls = run.probeCalls();
    EXPECT_EQ(calls[0].num("oflag"), 578);
    EXPECT_EQ(calls[0].num("mode"), 0664);
    EXPECT_EQ(calls[1].num("count"), 10000000);
    EXPECT_EQ(calls[1].num("offset"), 0);
    EXPECT_EQ(calls[2].num("length"), 2000000);
    EXPECT_EQ(calls[3].num("count"), 10000000);
    EXPECT_EQ(calls[3].num("offset"), 1024);
    for (const Call &c : {calls[1], calls[2], calls[3]}) EXPECT_EQ(c.num("fd"), calls[0].num("result"));
    EXPECT_TRUE(run.teardownRan);

    std::string after = readRemote(url);
    EXPECT_TRUE(sameBytes(indexFill(cutSize), after));
    ASSERT_EQ(after.size(), cutSize);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(after[i], i);
        EXPECT_EQ(after[1024 + i], i);
    }
    removeRemote(url);
}

INSTANTIATE_TEST_SUITE_P(Start, Cut, ::testing::Values(-1L, 3000L, 12000000L), [](const auto &info) {
    return info.param < 0 ? std::string("NewFile") : "Existing" + std::to_string(info.param) + "Bytes";
});

// None of the three calls is examined; a refused truncation still lets the second
// write through.
struct CutFault {
    const char *name;
    std::string faults;
    std::string left; // what the file holds when the faulted calls never reached the server
};

class CutFaults : public ::testing::TestWithParam<CutFault> {};

TEST_P(CutFaults, StillEndWithStatus0AfterAllThreeCalls)
{
    const CutFault &c = GetParam();
    std::string url = uniqueFileUrl();
    ProbeOptions options;
    options.faults = c.faults;
    ProbeRun run = runProbe("kestcut", {url}, options);
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(run.outcome.err, "");
    EXPECT_EQ(run.sequence(), (std::vector<std::string>{"Open", "Pwrite", "Ftruncate", "Pwrite"}));
    EXPECT_TRUE(sameBytes(c.left, readRemote(url)));
    removeRemote(url);
}

INSTANTIATE_TEST_SUITE_P(Injected, CutFaults,
                         ::testing::Values(CutFault{"FailedTruncate", "Ftruncate=-1", indexFill(cutSize)},
                                           CutFault{"FailedWrites", "Pwrite=-1", zeros(2000000)},
                                           CutFault{"FailedSecondWrite", "Pwrite@2=-1", indexFill(2000000)}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kest::test
