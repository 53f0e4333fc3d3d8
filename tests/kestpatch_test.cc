// kestpatch: 4096 index-fill bytes written at offset 2048 of an existing file; success
// only when the write reports all 4096.
#include "harness.hh"

namespace kest::test {
namespace {


// Runs kestpatch on files of several sizes and compares the whole file afterwards with one
// assembled locally from the old bytes, any gap and the new block. The parameter is the size of
// the file before the run. A second, table-driven suite replaces the result of one call and checks
// how far the run gets, what it prints and that it ends with 255.
class Patch : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Patch, OverwritesBytes2048To6143)
{
    const std::size_t size = GetParam();
    std::string url = uniqueFileUrl();
    // The old content uses another pattern than the index fill expected from the probe, so kept
    // and overwritten bytes can be told apart.
    std::string before = mod255Fill(size);
    writeRemote(url, before);

    ProbeRun run = runProbe("kestpatch", {url, "extra"});

    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(run.outcome.err, "nwrite=4096\n");
    EXPECT_EQ(run.outcome.out, "");
    ASSERT_EQ(run.sequence(), (std::vector<std::string>{"Open", "Stat", "Pwrite"}));
    const auto calls = run.probeCalls();
    EXPECT_EQ(calls[0].num("oflag"), 2) << "read-write, nothing created or emptied";
    EXPECT_EQ(calls[0].num("mode"), 0664);
    EXPECT_EQ(calls[1].fields.at("path"), url);
    EXPECT_EQ(calls[2].num("count"), 4096);
    EXPECT_EQ(calls[2].num("offset"), 2048);
    EXPECT_TRUE(run.teardownRan);

    // Bytes before 2048 stay; a file shorter than 2048 gets a gap that reads as zeros.
    std::string expected = before.substr(0, std::min<std::size_t>(size, 2048));
    // For size 1000 this is 1000 old bytes, 1048 zeros and the block, 6144 in all; from size 2048
    // up the gap is empty.
    expected += zeros(2048 - expected.size()) + indexFill(4096);
    // substr throws when its start lies past the end, so sizes 0 to 5000 must skip this. For 10000
    // it adds the last 3856 bytes.
    if (size > 6144) expected += before.substr(6144);
    EXPECT_TRUE(sameBytes(expected, readRemote(url)));
    removeRemote(url);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Patch, ::testing::Values(0u, 1000u, 2048u, 5000u, 10000u),
                         [](const auto &info) { return "Bytes" + std::to_string(info.param); });

TEST(Patch, MissingFileIsNotCreated)
{
    std::string url = uniqueFileUrl("absent");
    ProbeRun run = runProbe("kestpatch", {url});
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 255);
    EXPECT_EQ(run.outcome.err, "open failed\n");
    EXPECT_EQ(run.sequence(), std::vector<std::string>{"Open"});
    // The file must still be absent, which is also why there is nothing to remove here.
    EXPECT_FALSE(remoteSize(url).has_value());
}

// Results a healthy server never gives, injected through the call tracer.
struct PatchFault {
    const char *name;
    // Written as call=result; the probe sees this result in place of the real one.
    std::string faults;
    std::string err;
    // Ends with the call whose result was replaced, since the run stops there.
    std::vector<std::string> sequence;
};

class PatchFaults : public ::testing::TestWithParam<PatchFault> {};

TEST_P(PatchFaults, EndWith255)
{
    const PatchFault &c = GetParam();
    std::string url = uniqueFileUrl();
    writeRemote(url, mod255Fill(10000));
    ProbeOptions options;
    options.faults = c.faults;
    ProbeRun run = runProbe("kestpatch", {url}, options);
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 255);
    EXPECT_EQ(run.outcome.err, c.err);
    EXPECT_EQ(run.sequence(), c.sequence);
    removeRemote(url);
}

// The -1 of a failed write is printed as an unsigned 64-bit number, 2^64 - 1. The count 4095 pins
// the limit: one byte less than the block already fails.
INSTANTIATE_TEST_SUITE_P(
    Injected, PatchFaults,
    ::testing::Values(PatchFault{"FailedStat", "Stat=-1", "Stat failed\n", {"Open", "Stat"}},
                      PatchFault{"FailedWrite", "Pwrite=-1", "nwrite=18446744073709551615\n", {"Open", "Stat", "Pwrite"}},
                      // Half the buffer written is a failure, not success.
                      PatchFault{"HalfWrite", "Pwrite=2048", "nwrite=2048\n", {"Open", "Stat", "Pwrite"}},
                      PatchFault{"OneByteShort", "Pwrite=4095", "nwrite=4095\n", {"Open", "Stat", "Pwrite"}},
                      PatchFault{"NothingWritten", "Pwrite=0", "nwrite=0\n", {"Open", "Stat", "Pwrite"}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kest::test
