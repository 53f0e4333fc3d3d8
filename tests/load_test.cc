// Many kest runs at once against one shared server, all in the same directory: each run
// names its files for itself, so every run passes and none touches another's files.
#include "harness.hh"
#include "cases/cases.hh"

#include <algorithm>

#include <fstream>
#include <memory>
#include <thread>

namespace kest::test {
namespace {

using namespace std::chrono_literals;

TEST(Load, SixteenRunsAtOnceInOneDirectoryAllPassAndLeaveNothing)
{
    const int runs = 16;
    const std::string dir = testServer().url + "/kest-load-" + std::to_string(getpid());
    makeRemoteDirectory(dir);

    // Every case passes but the abandoned writer's, which is a note.
    const std::size_t cases = suiteCases().size();
    const std::size_t notes = static_cast<std::size_t>(
        std::count_if(suiteCases().begin(), suiteCases().end(), [](const Case &c) { return c.abandoned; }));
    const std::string totals = "kest: " + std::to_string(cases) + " cases: " + std::to_string(cases - notes) +
                               " passed, 0 failed, " + std::to_string(notes) + (notes == 1 ? " note in " : " notes in ");

    std::vector<std::unique_ptr<Process>> started;
    for (int i = 0; i < runs; ++i) {
        Command cmd;
        cmd.program = kestProgram();
        cmd.args = {"kest", "--jobs", "2", dir + "/"};
        cmd.env = environmentWith({});
        started.push_back(std::make_unique<Process>(cmd));
    }
    for (int i = 0; i < runs; ++i) {
        Outcome o = started[i]->wait(300s);
        ASSERT_EQ(o.end, Outcome::End::Exited) << "run " << i << ": " << describe(o);
        EXPECT_EQ(o.status, 0) << "run " << i << ":\n" << o.out << o.err;
        // Every byte of every file is checked by its case: another run's write into it
        // would fail that case.
        EXPECT_NE(o.out.find(totals), std::string::npos) << "run " << i << ":\n" << o.out;
        EXPECT_EQ(withoutNameServerNote(o.err), "") << "run " << i;
    }
    EXPECT_EQ(listRemoteDirectory(dir), std::vector<std::string>{}) << "every run removes its own files";
}

// The peak resident memory of a process, from its /proc entry (0 once it is gone).
long peakKiB(pid_t pid)
{
    std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
    std::size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::stol(status.substr(at + 6));
}

// Fifty endpoints in one run (fifty directories of one server, and one that is not there):
// one limit of cases at once, a line per target as each ends, bounded memory.
TEST(Load, FiftyTargetsRunUnderOneLimitWithBoundedMemory)
{
    TempDir dir("kest-fifty");
    std::string targets;
    for (int i = 1; i <= 50; ++i) {
        const std::string url = testServer().url + "/kest-fifty-" + std::to_string(getpid()) + "-" + std::to_string(i) + "/";
        makeRemoteDirectory(url);
        targets += "t" + std::to_string(i) + " " + url + "\n";
    }
    targets += "gone root://127.0.0.1:1//kest/\n";
    std::ofstream(dir.path() + "/targets.txt") << targets;

    Command cmd;
    cmd.program = kestProgram();
    cmd.args = {"kest", "--targets", dir.path() + "/targets.txt", "--jobs", "8", "--only",
                "kesthead-5000-bytes,kestpatch-10000-bytes,kestcut-new-file,kestkill-abandoned"};
    cmd.env = environmentWith({});
    Process kest(cmd);
    long peak = 0;
    while (!kest.ended()) {
        peak = std::max(peak, peakKiB(kest.pid()));
        std::this_thread::sleep_for(20ms);
    }
    Outcome o = kestOutcome(kest.wait(300s));
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2) << "one target could not run:\n" << o.err;
    EXPECT_EQ(o.err, "kest: gone: not run: cannot use root://127.0.0.1:1//kest/: cannot connect: Connection refused "
                     "(check that the service is up)\n");
    for (int i = 1; i <= 50; ++i) {
        const std::string total = "kest: t" + std::to_string(i) + ": 4 cases: 3 passed, 0 failed, 1 note in ";
        // As the target ends, and again at the end.
        std::size_t seen = 0;
        for (std::size_t at = o.out.find(total); at != std::string::npos; at = o.out.find(total, at + 1)) ++seen;
        EXPECT_EQ(seen, 2u) << "t" << i << "\n" << o.out;
    }
    EXPECT_LT(peak, 200 * 1024) << "kest's peak memory, KiB";
    std::printf("[ fifty targets ] kest's peak resident memory: %ld KiB\n", peak);
}

} // namespace
} // namespace kest::test
