// The suite through a cluster: a manager (redirector) in front of two data servers.
#include "harness.hh"

#include <unistd.h>

namespace kest::test {
namespace {

std::size_t count(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Cluster, TheWholeSuitePassesThroughTheRedirectorAndLeavesNoFile)
{
    auto cluster = testCluster();
    std::string dir = "kest-redirector-" + std::to_string(getpid()) + "/";
    for (const char *ds : {"ds1", "ds2"}) makeRemoteDirectory(cluster[ds] + "/" + dir);

    Outcome o = runKest({"--jobs", "32", cluster["url"] + "/" + dir});

    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find(" 0 failed, 1 note in "), std::string::npos) << o.out;
    for (const char *ds : {"ds1", "ds2"})
        EXPECT_TRUE(listRemoteDirectory(cluster[ds] + "/" + dir).empty()) << ds << " still holds files";
}

// kest --cluster brings a cluster up and runs at once: this passing shows the readiness
// wait works; the data server named for each case shows both were used.
TEST(Cluster, EmbeddedClusterRunPassesAndUsesBothDataServers)
{
    Outcome o = runKest({"--cluster"});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find(" 0 failed, 1 note in "), std::string::npos) << o.out;
    EXPECT_GT(count(o.out, "[server ds1]"), 0u) << o.out;
    EXPECT_GT(count(o.out, "[server ds2]"), 0u) << o.out;
}

TEST(Cluster, JsonNamesTheDataServerOfEachCase)
{
    Outcome o = runKest({"--cluster", "--json", "--only", "kestpatch-10000-bytes,kestgrow-new-file"});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(count(o.out, "\"server\": \"ds") + count(o.out, "\"server\":\"ds"), 2u) << o.out;
}

} // namespace
} // namespace kest::test
