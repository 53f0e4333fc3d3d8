// kesttail: one 4096-byte modulo-255 block written at the end an after-open stat reports.
#include "harness.hh"

namespace kest::test {
namespace {

// Runs kesttail on an existing file and follows one number through the run: the size that Stat
// reports must be printed as the offset, be passed to Pwrite and mark where the new block starts
// in the file read back. The parameter is that size. The plain tests make Open, Stat or Pwrite
// fail and check which later steps are left out and that no file is created or changed.
class Tail : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Tail, PrintsTheOffsetAndAppendsOneBlock)
{
    const std::size_t size = GetParam();
    std::string url = uniqueFileUrl();
    std::string before = indexFill(size);
    writeRemote(url, before);

    ProbeRun run = runProbe("kesttail", {url, "ignored", "extra"});

    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(run.outcome.err, "offset=" + std::to_string(size) + "\n");
    EXPECT_EQ(run.outcome.out, "");
    ASSERT_EQ(run.sequence(), (std::vector<std::string>{"Open", "Stat", "Pwrite"}));
    const auto calls = run.probeCalls();
    EXPECT_EQ(calls[0].num("oflag"), 2) << "read-write, nothing created or emptied";
    EXPECT_EQ(calls[0].num("mode"), 0664);
    EXPECT_EQ(calls[0].num("cb"), 0);
    EXPECT_EQ(calls[1].fields.at("path"), url);
    // The write must go through the descriptor that Open returned.
    EXPECT_EQ(calls[2].num("fd"), calls[0].num("result"));
    EXPECT_EQ(calls[2].num("count"), 4096);
    EXPECT_EQ(calls[2].num("offset"), static_cast<long long>(size));
    EXPECT_TRUE(run.teardownRan);

    std::string after = readRemote(url);
    // The old bytes must stay as they are, so the block is appended and overwrites nothing.
    EXPECT_TRUE(sameBytes(before + mod255Fill(4096), after));
    ASSERT_EQ(after.size(), size + 4096);
    // The pattern counts from the start of the block, not of the file. For size 10000 the first
    // new byte is 0, although 10000 modulo 255 is 55. It reaches 254 and then starts again at 0.
    for (std::size_t i = 0; i <= 254; ++i) ASSERT_EQ(static_cast<unsigned char>(after[size + i]), i);
    EXPECT_EQ(after[size + 255], 0);
    removeRemote(url);
}

// With 0 the offset is 0 and the block becomes the whole file; with 10000 it fills bytes 10000 to
// 14095.
INSTANTIATE_TEST_SUITE_P(Sizes, Tail, ::testing::Values(0u, 10000u),
                         [](const auto &info) { return "Bytes" + std::to_string(info.param); });

TEST(Tail, MissingFileIsNotCreated)
{
    std::string url = uniqueFileUrl("absent");
    ProbeRun run = runProbe("kesttail", {url});
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 255);
    // A failed open is reported by the exit status alone, without a message.
    EXPECT_EQ(run.outcome.err, "");
    EXPECT_EQ(run.sequence(), std::vector<std::string>{"Open"});
    EXPECT_FALSE(remoteSize(url).has_value());
}

TEST(Tail, FailedStatEndsWith255BeforeAnyWrite)
{
    std::string url = uniqueFileUrl();
    writeRemote(url, indexFill(10000));
    ProbeOptions options;
    options.faults = "Stat=-1";
    ProbeRun run = runProbe("kesttail", {url}, options);
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 255);
    // The offset line depends on the result of Stat, so without one nothing is printed.
    EXPECT_EQ(run.outcome.err, "");
    EXPECT_EQ(run.sequence(), (std::vector<std::string>{"Open", "Stat"}));
    EXPECT_TRUE(sameBytes(indexFill(10000), readRemote(url)));
    removeRemote(url);
}

TEST(Tail, FailedWriteIsNotExamined)
{
    std::string url = uniqueFileUrl();
    writeRemote(url, indexFill(10000));
    ProbeOptions options;
    options.faults = "Pwrite=-1";
    ProbeRun run = runProbe("kesttail", {url}, options);
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    // The result of the write does not reach the exit status; only the unchanged file below shows
    // that nothing was stored.
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(run.outcome.err, "offset=10000\n") << "the offset line comes before the write";
    EXPECT_EQ(run.sequence(), (std::vector<std::string>{"Open", "Stat", "Pwrite"}));
    EXPECT_TRUE(sameBytes(indexFill(10000), readRemote(url)));
    removeRemote(url);
}

} // namespace
} // namespace kest::test
