// A kest run stopped by signals, on each kind of service: nothing is left behind.
#include "kest_end_to_end.hh"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace kest::test {
namespace {

namespace fs = std::filesystem;

// A run stopped by signals, on each kind of service: the cleanup is done whatever
// comes, a second signal only cuts the waiting short. "{server}" in a URL stands for the
// test server's URL.
struct Interruption {
    const char *name;
    std::vector<std::string> service; // arguments that choose it
    std::vector<int> signals;         // sent 1 ms apart; a negative one to kest's group
    const char *waitFor;              // the child whose start the signals wait for
    std::chrono::seconds reachLimit;  // for the run to reach it (bring-up included)
    const char *says;                 // in the last line
    const char *only = "kestreverse-20000-bytes,kesthead"; // the cases; nullptr: all
    std::chrono::milliseconds gap{1}; // between the signals (two sent at once may be taken as one)
    std::chrono::milliseconds after{0}; // from reaching `waitFor` to the first signal
};

class InterruptedRun : public ::testing::TestWithParam<Interruption> {};

TEST_P(InterruptedRun, LeavesNoServerNoFolderAndNoFile)
{
    const Interruption &c = GetParam();
    TempDir probes("kest-hanging-probes");
    linkProbes(probes.path(), {"kestreverse"}); // kestreverse hangs: the run is surely in progress
    fs::create_symlink(std::string(KEST_BIN_DIR) + "/kestexplore", probes.path() + "/kestexplore"); // the fault cases' driver
    TempDir tmp("kest-interrupt");
    fs::permissions(tmp.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    std::string dir; // on the test server, for a URL
    Command cmd;
    cmd.program = kestProgram();
    cmd.args = {"kest", "--probes", probes.path()};
    if (c.only) cmd.args.insert(cmd.args.end(), {"--only", c.only});
    for (const std::string &arg : c.service) {
        if (arg.find("{server}") == std::string::npos) {
            cmd.args.push_back(arg);
            continue;
        }
        dir = expandServer(arg) + std::to_string(getpid()) + "/";
        makeRemoteDirectory(dir);
        cmd.args.push_back(dir);
    }
    cmd.env = environmentWith({"TMPDIR=" + tmp.path()});
    Process kest(cmd);
    auto deadline = std::chrono::steady_clock::now() + c.reachLimit;
    while (!hasChild(kest.pid(), c.waitFor) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(hasChild(kest.pid(), c.waitFor)) << "the run reached " << c.waitFor;

    std::this_thread::sleep_for(c.after);
    auto signalled = std::chrono::steady_clock::now();
    for (int sig : c.signals) {
        kill(sig > 0 ? kest.pid() : -kest.pid(), std::abs(sig));
        std::this_thread::sleep_for(c.gap);
    }
    Outcome o = kestOutcome(kest.wait(std::chrono::seconds(30)));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 128 + std::abs(c.signals.front()));
    EXPECT_LT(took, 10.0 * slowness) << "the cleanup is bounded";
    EXPECT_EQ(o.err.find("the cleanup did not end"), std::string::npos) << o.err;
    EXPECT_NE(o.err.rfind("kest: interrupted; "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "no temporary folder is left";
    EXPECT_EQ(o.err.find("could not remove"), std::string::npos) << "names no folder that is gone: " << o.err;
    EXPECT_FALSE(anyProcessMentions(tmp.path())) << "no server process is left";
    if (!dir.empty()) {
        EXPECT_EQ(listRemoteDirectory(dir), std::vector<std::string>{}) << "the cases' files are removed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Services, InterruptedRun,
    ::testing::Values(
        Interruption{"EmbeddedServerBySigint", {}, {SIGINT}, "kestreverse", std::chrono::seconds(20),
                     "stopped the probes and the embedded server"},
        Interruption{"EmbeddedClusterBySigterm", {"--cluster"}, {SIGTERM}, "kestreverse", std::chrono::seconds(60),
                     "stopped the probes and the embedded cluster"},
        Interruption{"EmbeddedServerByTwoSigterms", {}, {SIGTERM, SIGTERM}, "kestreverse", std::chrono::seconds(20),
                     "stopped the probes and the embedded server"},
        // As `timeout -s INT` does: the process, then its group.
        Interruption{"EmbeddedClusterBySigintToProcessThenGroup", {"--cluster"}, {SIGINT, -SIGINT}, "kestreverse",
                     std::chrono::seconds(60), "stopped the probes and the embedded cluster"},
        Interruption{"UrlByTwoSigterms", {"{server}/kest-interrupted-"}, {SIGTERM, SIGTERM}, "kestreverse",
                     std::chrono::seconds(20), "stopped the probes; removed the cases' files"},
        Interruption{"MatrixBySigterm", {"--config", "plain,proxy,tls"}, {SIGTERM}, "kestreverse",
                     std::chrono::seconds(30), "stopped the probes and the servers of "},
        Interruption{"ClusterStartingBySigint", {"--cluster"}, {SIGINT}, "cmsd", std::chrono::seconds(20),
                     "stopped the embedded cluster as it started"},
        Interruption{"ClusterStartingByTwoSigints", {"--cluster"}, {SIGINT, SIGINT}, "cmsd", std::chrono::seconds(20),
                     "stopped the embedded cluster as it started"},
        // The folders of the run's keys go with the service, whenever the signal comes.
        // The cases' files on servers of kest's own, hurried: they go with the servers'
        // folders, none is asked for. One case at a time leaves most files never made, and
        // a cluster's manager waits for each file it lacks.
        Interruption{"EmbeddedClusterWithEveryCaseByTwoSigints", {"--cluster", "--jobs", "1"}, {SIGINT, SIGINT},
                     "kestreverse",
                     std::chrono::seconds(60), "stopped the probes and the embedded cluster", nullptr,
                     std::chrono::milliseconds(300)},
        Interruption{"ConfigurationsByTwoSigints", {"--config", "plain,cluster,tls,sss"}, {SIGINT, SIGINT},
                     "kestreverse", std::chrono::seconds(60), "stopped the probes and the servers of ", nullptr,
                     std::chrono::milliseconds(300)},
        // Every signal that would otherwise end kest on the spot stops it alike: no key stays.
        Interruption{"ConfigurationsBySigquit", {"--config", "plain,tls,sss"}, {SIGQUIT}, "kestreverse",
                     std::chrono::seconds(30), "stopped the probes and the servers of "},
        Interruption{"TlsRunningBySigusr1", {"--config", "tls"}, {SIGUSR1}, "kestreverse", std::chrono::seconds(20),
                     "stopped the probes and the embedded xrootd over TLS"},
        // These servers start within a fraction of a second, so the signal may come just
        // after the start rather than during it: the line names the server either way.
        Interruption{"SssStartingBySigalrm", {"--config", "sss"}, {SIGALRM}, "xrootd", std::chrono::seconds(20),
                     "the embedded xrootd requiring a shared secret"},
        Interruption{"TlsStartingBySigint", {"--config", "tls"}, {SIGINT}, "xrootd", std::chrono::seconds(20),
                     "the embedded xrootd over TLS"},
        Interruption{"TlsRunningBySigint", {"--config", "tls"}, {SIGINT}, "kestreverse", std::chrono::seconds(20),
                     "stopped the probes and the embedded xrootd over TLS"},
        Interruption{"SssStartingBySigint", {"--config", "sss"}, {SIGINT}, "xrootd", std::chrono::seconds(20),
                     "the embedded xrootd requiring a shared secret"},
        Interruption{"SssRunningBySigint", {"--config", "sss"}, {SIGINT}, "kestreverse", std::chrono::seconds(20),
                     "stopped the probes and the embedded xrootd requiring a shared secret"},
        // The run's token key, its tokens and key cache go too; and the authority two TLS
        // servers share.
        Interruption{"TokensRunningBySigint", {"--config", "tokens"}, {SIGINT}, "kestreverse", std::chrono::seconds(20),
                     "stopped the probes and the embedded xrootd requiring a bearer token"},
        Interruption{"TlsAndTokensBySigterm", {"--config", "tls,tokens"}, {SIGTERM}, "kestreverse",
                     std::chrono::seconds(30), "stopped the probes and the servers of "},
        // In the middle of a fault: a server (a cluster's data server) paused, the export on
        // a file system of its own as root, the relay between: all of it goes.
        Interruption{"FaultsPausedBySigint", {"--faults", "--config", "plain,cluster"}, {SIGINT}, "kestexplore",
                     std::chrono::seconds(60), "stopped the probes and the servers of ", "fault-pause-during-write",
                     std::chrono::milliseconds(1), std::chrono::milliseconds(3000)}),
    [](const auto &info) { return std::string(info.param.name); });


} // namespace
} // namespace kest::test
