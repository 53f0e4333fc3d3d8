// Many kest runs at once against one shared server, all in the same directory: each run
// names its files for itself, so every run passes and none touches another's files.
#include "harness.hh"
#include "cases.hh"

#include <algorithm>

#include <memory>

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
        EXPECT_EQ(o.err, "") << "run " << i;
    }
    EXPECT_EQ(listRemoteDirectory(dir), std::vector<std::string>{}) << "every run removes its own files";
}

} // namespace
} // namespace kest::test
