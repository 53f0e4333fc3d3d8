// kesthead: one read of the head of an existing file, its count checked, then a close.
#include "harness.hh"

namespace kest::test {
namespace {

struct HeadSize {
    std::size_t fileSize;
    long long requested; // 1024 for files over 1024 bytes, half the size otherwise
};

class HeadRead : public ::testing::TestWithParam<HeadSize> {};

TEST_P(HeadRead, AsksForTheRightCountAndSucceeds)
{
    const HeadSize c = GetParam();
    std::string url = uniqueFileUrl();
    std::string content = indexFill(c.fileSize);
    writeRemote(url, content);

    ProbeRun run = runProbe("kesthead", {url});

    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(run.outcome.err, "");
    EXPECT_EQ(run.outcome.out, "");
    ASSERT_EQ(run.sequence(), (std::vector<std::string>{"Open", "Stat", "Pread", "Close"}));
    const auto calls = run.probeCalls();
    EXPECT_EQ(calls[0].fields.at("path"), url);
    EXPECT_EQ(calls[0].num("oflag"), 0);
    EXPECT_EQ(calls[0].num("mode"), 0);
    EXPECT_EQ(calls[0].num("cb"), 0);
    EXPECT_EQ(calls[1].fields.at("path"), url);
    EXPECT_EQ(calls[1].num("size"), static_cast<long long>(c.fileSize));
    EXPECT_EQ(calls[2].num("fd"), calls[0].num("result"));
    EXPECT_EQ(calls[2].num("count"), c.requested);
    EXPECT_EQ(calls[2].num("offset"), 0);
    EXPECT_EQ(calls[2].num("result"), c.requested);
    EXPECT_EQ(calls[3].num("fd"), calls[0].num("result"));
    EXPECT_TRUE(run.teardownRan);
    EXPECT_TRUE(sameBytes(content, readRemote(url))) << "a read probe must leave the file as it was";
    removeRemote(url);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HeadRead,
                         ::testing::Values(HeadSize{0, 0}, HeadSize{1, 0}, HeadSize{3, 1}, HeadSize{1024, 512},
                                           HeadSize{1025, 1024}, HeadSize{5000, 1024}, HeadSize{3000000, 1024}),
                         [](const auto &info) { return "Bytes" + std::to_string(info.param.fileSize); });

TEST(Head, ExtraArgumentsChangeNothing)
{
    std::string url = uniqueFileUrl();
    writeRemote(url, indexFill(5000));
    ProbeRun run = runProbe("kesthead", {url, "extra", "", "root://127.0.0.1:1//other"});
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(run.outcome.err, "");
    EXPECT_EQ(run.sequence(), (std::vector<std::string>{"Open", "Stat", "Pread", "Close"}));
    EXPECT_EQ(run.probeCalls()[0].fields.at("path"), url);
    removeRemote(url);
}

TEST(Head, MissingFileEndsWith255AfterTheOpenAlone)
{
    ProbeRun run = runProbe("kesthead", {uniqueFileUrl("absent")});
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 255);
    EXPECT_EQ(run.outcome.err, "");
    EXPECT_EQ(run.sequence(), std::vector<std::string>{"Open"});
}

// Faults a healthy server never gives, injected through the call tracer.
struct HeadFault {
    const char *name;
    std::size_t fileSize;
    std::string faults;
    int status;
    std::string err;
    std::vector<std::string> sequence;
};

class HeadFaults : public ::testing::TestWithParam<HeadFault> {};

TEST_P(HeadFaults, EndWithTheirStatusAndMessage)
{
    const HeadFault &c = GetParam();
    std::string url = uniqueFileUrl();
    writeRemote(url, indexFill(c.fileSize));

    ProbeOptions options;
    options.faults = c.faults;
    ProbeRun run = runProbe("kesthead", {url}, options);

    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, c.status);
    EXPECT_EQ(run.outcome.err, c.err);
    EXPECT_EQ(run.outcome.out, "");
    EXPECT_EQ(run.sequence(), c.sequence);
    EXPECT_TRUE(run.teardownRan) << "exit still tears the POSIX layer down";
    removeRemote(url);
}

INSTANTIATE_TEST_SUITE_P(
    Injected, HeadFaults,
    ::testing::Values(
        HeadFault{"ShortRead", 1024, "Pread=100", 253, "error: read returned rc=100 instead of 512\n",
                  {"Open", "Stat", "Pread"}},
        HeadFault{"FailedRead", 5000, "Pread=-1", 253, "error: read returned rc=-1 instead of 1024\n",
                  {"Open", "Stat", "Pread"}},
        HeadFault{"LongRead", 5000, "Pread=2048", 253, "error: read returned rc=2048 instead of 1024\n",
                  {"Open", "Stat", "Pread"}},
        HeadFault{"ZeroInsteadOfOne", 3, "Pread=0", 253, "error: read returned rc=0 instead of 1\n",
                  {"Open", "Stat", "Pread"}},
        HeadFault{"FailedClose", 5000, "Close=-1", 254, "error: close failed\n", {"Open", "Stat", "Pread", "Close"}},
        // A file that opens but cannot be stat'ed has read nothing: a failure, not success.
        HeadFault{"FailedStat", 5000, "Stat=-1", 255, "", {"Open", "Stat"}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kest::test
