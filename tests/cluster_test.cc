// The suite through a cluster: a manager (redirector) in front of two data servers.
#include "harness.hh"
#include "xrootd_server.hh"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace kest::test {
namespace {

namespace fs = std::filesystem;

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

TEST(Cluster, InterruptedRunLeavesNoProcessAndNoFolder)
{
    // A kestreverse that never ends keeps the run going until the signal comes.
    TempDir probes("kest-hanging-probes");
    fs::create_symlink(KEST_FAKE_PROBE, probes.path() + "/kestreverse");
    for (const char *p : {"kesthead", "kestpatch", "kesttail", "kestcut", "kestpare", "kestgrow", "kestkill"})
        fs::create_symlink(std::string(KEST_BIN_DIR) + "/" + p, probes.path() + "/" + p);
    TempDir tmp("kest-interrupt");
    fs::permissions(tmp.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);

    Command cmd;
    cmd.program = kestProgram();
    cmd.args = {"kest", "--cluster", "--probes", probes.path(), "--only", "kestreverse-20000-bytes"};
    cmd.env = environmentWith({"TMPDIR=" + tmp.path()});
    Process kest(cmd);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!hasChild(kest.pid(), "kestreverse") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(hasChild(kest.pid(), "kestreverse")) << "the run reached its probe";
    EXPECT_TRUE(anyProcessMentions(tmp.path())) << "the cluster runs";

    kill(kest.pid(), SIGTERM);
    Outcome o = kest.wait(std::chrono::seconds(30));
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 128 + SIGTERM);
    EXPECT_NE(o.err.find("interrupted"), std::string::npos) << o.err;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "no temporary folder is left";
    EXPECT_FALSE(anyProcessMentions(tmp.path())) << "no cluster process is left";
}

} // namespace
} // namespace kest::test
