// kestkill: create or empty, write 1024 bytes, then die by SIGKILL with the file open.
#include "harness.hh"

#include <csignal>

namespace kest::test {
namespace {

class Kill : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Kill, DiesBySignal9WithoutTeardownLeaving1024Bytes)
{
    const std::size_t before = GetParam(); // 0: no file beforehand
    std::string url = uniqueFileUrl();
    if (before) writeRemote(url, mod255Fill(before));

    ProbeRun run = runProbe("kestkill", {url, "extra"});

    ASSERT_EQ(run.outcome.end, Outcome::End::Signaled) << describe(run.outcome);
    EXPECT_EQ(run.outcome.signal, SIGKILL);
    EXPECT_EQ(run.outcome.err, "");
    EXPECT_EQ(run.outcome.out, "");
    ASSERT_EQ(run.sequence(), (std::vector<std::string>{"Open", "Pwrite"}));
    const auto calls = run.probeCalls();
    EXPECT_EQ(calls[0].num("oflag"), 578);
    EXPECT_EQ(calls[0].num("mode"), 0664);
    EXPECT_EQ(calls[1].num("count"), 1024);
    EXPECT_EQ(calls[1].num("offset"), 0);
    EXPECT_FALSE(run.teardownRan) << "SIGKILL leaves no room for the POSIX layer's teardown";
    EXPECT_TRUE(sameBytes(indexFill(1024), onceReleased([&] { return readRemote(url); })));
    onceReleased([&] { removeRemote(url); });
}

INSTANTIATE_TEST_SUITE_P(Start, Kill, ::testing::Values(0u, 5000u),
                         [](const auto &info) { return info.param ? "ExistingFile" : std::string("NewFile"); });

TEST(Kill, FailedWriteStillEndsBySignal9)
{
    std::string url = uniqueFileUrl();
    ProbeOptions options;
    options.faults = "Pwrite=-1";
    ProbeRun run = runProbe("kestkill", {url}, options);
    ASSERT_EQ(run.outcome.end, Outcome::End::Signaled) << describe(run.outcome);
    EXPECT_EQ(run.outcome.signal, SIGKILL);
    EXPECT_EQ(run.sequence(), (std::vector<std::string>{"Open", "Pwrite"}));
    EXPECT_EQ(onceReleased([&] { return remoteSize(url); }), 0u) << "created and emptied, nothing written";
    onceReleased([&] { removeRemote(url); });
}

} // namespace
} // namespace kest::test
