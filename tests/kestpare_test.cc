// kestpare: 9,999,999 modulo-255 bytes written, then the file shrunk to 65,536 bytes.
#include "harness.hh"

namespace kest::test {
namespace {

// Runs kestpare against a fresh URL, then checks the traced calls, the exit status and output, and
// the bytes read back. The parameter is the size of the file already at that URL. The plain tests
// turn the result of one call into -1 and show by the bytes left behind which steps still took
// effect.
class Pare : public ::testing::TestWithParam<long> {};

TEST_P(Pare, LeavesTheFirst65536BytesOfThePattern)
{
    const long before = GetParam(); // -1: no file beforehand
    std::string url = uniqueFileUrl();
    if (before >= 0) writeRemote(url, indexFill(before));

    ProbeRun run = runProbe("kestpare", {url, "extra"});

    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(run.outcome.err, "");
    EXPECT_EQ(run.outcome.out, "");
    ASSERT_EQ(run.sequence(), (std::vector<std::string>{"Open", "Pwrite", "Ftruncate"}));
    const auto calls = run.probeCalls();
    // On Linux 578 is 512 + 64 + 2, that is O_TRUNC, O_CREAT and O_RDWR: an existing file is
    // emptied and a missing one is created.
    EXPECT_EQ(calls[0].num("oflag"), 578);
    EXPECT_EQ(calls[0].num("mode"), 0664);
    EXPECT_EQ(calls[1].num("count"), 9999999) << "one byte less than the buffer";
    EXPECT_EQ(calls[1].num("offset"), 0);
    EXPECT_EQ(calls[2].num("length"), 65536);
    EXPECT_TRUE(run.teardownRan);

    std::string after = readRemote(url);
    EXPECT_TRUE(sameBytes(mod255Fill(65536), after));
    ASSERT_EQ(after.size(), 65536u);
    EXPECT_EQ(static_cast<unsigned char>(after[254]), 254);
    // 65535 is 255 * 257, so the last byte kept starts a new round of the pattern at 0.
    EXPECT_EQ(static_cast<unsigned char>(after[65535]), 0);
    removeRemote(url);
}

// Google Test takes only letters, digits and underscores in these names, so -1 becomes NewFile.
INSTANTIATE_TEST_SUITE_P(Start, Pare, ::testing::Values(-1L, 20000000L), [](const auto &info) {
    return info.param < 0 ? std::string("NewFile") : "Existing" + std::to_string(info.param) + "Bytes";
});

TEST(Pare, RefusedShrinkLeavesAllThatWasWritten)
{
    std::string url = uniqueFileUrl();
    ProbeOptions options;
    options.faults = "Ftruncate=-1";
    ProbeRun run = runProbe("kestpare", {url}, options);
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 0) << "the truncation is not examined";
    std::string after = readRemote(url);
    EXPECT_TRUE(sameBytes(mod255Fill(9999999), after));
    ASSERT_EQ(after.size(), 9999999u);
    // The last index is 9,999,998 = 255 * 39,215 + 173.
    EXPECT_EQ(static_cast<unsigned char>(after.back()), 173);
    removeRemote(url);
}

TEST(Pare, FailedWriteIsNotExamined)
{
    std::string url = uniqueFileUrl();
    ProbeOptions options;
    options.faults = "Pwrite=-1";
    ProbeRun run = runProbe("kestpare", {url}, options);
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(run.sequence(), (std::vector<std::string>{"Open", "Pwrite", "Ftruncate"}));
    // Nothing was stored, so the truncation grows the empty file to 65,536 zeros instead of
    // shrinking it.
    EXPECT_TRUE(sameBytes(zeros(65536), readRemote(url)));
    removeRemote(url);
}

} // namespace
} // namespace kest::test
