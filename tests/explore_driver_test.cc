// kestexplore, the driver of kest explore, on the test server: a sequence of operations
// on standard input, what it prints for a sequence that runs clean, one that meets a
// finding, one that kills the writer, one whose call does not return, and bad input; and
// one driver serving request after request, and the requests it cannot serve.
#include "explore_bytes.hh"
#include "harness.hh"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

namespace kest::test {
namespace {

const std::string usageLine = "usage: kestexplore [--call-limit SECONDS] [--after-kill] <url> <second-door-url> | "
                              "kestexplore [--call-limit SECONDS] --serve\n";

// The same file through the second door: another user name makes the client library
// open another connection to the service, as another client would.
std::string secondDoor(const std::string &url)
{
    const std::string scheme = "root://";
    EXPECT_EQ(url.rfind(scheme, 0), 0u) << url;
    return scheme + "kest2@" + url.substr(scheme.size());
}

// Runs kestexplore with these arguments and `ops` on its standard input, with the client
// library's bounds of a probe and then these NAME=VALUE settings in its environment.
Outcome explore(const std::string &ops, const std::vector<std::string> &args, const std::vector<std::string> &env = {})
{
    TempDir dir("kest-explore-test");
    const std::string input = dir.path() + "/ops";
    std::ofstream(input) << ops;
    Command cmd;
    cmd.program = std::string(KEST_BIN_DIR) + "/kestexplore";
    cmd.args = {"kestexplore"};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    std::vector<std::string> settings = clientTimeoutEnvironment();
    settings.insert(settings.end(), env.begin(), env.end());
    cmd.env = environmentWith(settings);
    cmd.stdinPath = input;
    return run(cmd, std::chrono::seconds(60 * slowness));
}

// Its standard output as lines of tab-separated fields.
std::vector<std::vector<std::string>> lines(const std::string &out)
{
    std::vector<std::vector<std::string>> all;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream l(line);
        for (std::string f; std::getline(l, f, '\t');) fields.push_back(f);
        all.push_back(fields);
    }
    return all;
}

// Whether `line` is the closing line for `ops` operations run: "ran OPS CALL-SECONDS SECONDS".
::testing::AssertionResult ranLine(const std::vector<std::string> &line, std::size_t ops)
{
    static const std::regex seconds("[0-9]+\\.[0-9]{6}");
    if (line.size() == 4 && line[0] == "ran" && line[1] == std::to_string(ops) &&
        std::regex_match(line[2], seconds) && std::regex_match(line[3], seconds) &&
        std::stod(line[2]) <= std::stod(line[3]))
        return ::testing::AssertionSuccess();
    std::string text;
    for (const std::string &f : line) text += (text.empty() ? "" : "\\t") + f;
    return ::testing::AssertionFailure() << "\"" << text << "\" is not a ran line for " << ops << " operations";
}

TEST(Explore, CleanSequencePrintsOnlyWhatRan)
{
    const std::string url = uniqueFileUrl();
    const Outcome o = explore("# two writes with a gap, read back through another descriptor\n"
                              "open create\npwrite 4096 @ 0\npwrite 100 @ 5000\npread 8192 @ 0\nfstat\nfsync\n"
                              "close\nb: open ro\nb: pread 8192 @ 0\nb: close\nstat\n",
                              {url, secondDoor(url)});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(o.err, "");
    const auto out = lines(o.out);
    ASSERT_EQ(out.size(), 1u) << o.out;
    EXPECT_TRUE(ranLine(out[0], 11));
    EXPECT_TRUE(sameBytes(written(1, 0, 4096) + zeros(904) + written(2, 5000, 100), readRemote(url)));
    removeRemote(url);
}

// The first result other than POSIX requires ends the sequence with its finding. The plain
// server gives two: fstat keeps the size from before a ftruncate, and a second open of a
// file being written is refused.
TEST(Explore, FirstFindingEndsTheSequence)
{
    const struct {
        const char *ops;
        std::size_t index;
        const char *kind, *title, *detail; // all of the detail, or of a refusal's all but its error
        const char *seen;                  // what it saw; a refusal's error follows
    } cases[] = {
        {"open create\npwrite 4096 @ 0\nftruncate 100\nfstat\nclose\n", 3, "fstat-after-ftruncate",
         "Fstat after Ftruncate on the same descriptor", "Fstat gave size 4096; POSIX requires 100 (set by operation 3)",
         "stale+held"},
        {"open create\npwrite 4096 @ 0\nb: open ro\nb: close\nclose\n", 2, "refused-open-beside-writer",
         "Open refused while another descriptor has the file open for writing",
         "Open refused while another descriptor has the file open for writing: ", "other"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ops);
        const std::string url = uniqueFileUrl();
        const Outcome o = explore(c.ops, {url, secondDoor(url)});
        ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
        EXPECT_EQ(o.status, 0) << describe(o);
        EXPECT_EQ(o.err, "");
        const auto out = lines(o.out);
        ASSERT_EQ(out.size(), 2u) << o.out;
        ASSERT_GE(out[0].size(), 6u) << o.out;
        EXPECT_EQ(out[0][0], "finding");
        EXPECT_EQ(out[0][1], std::to_string(c.index));
        EXPECT_EQ(out[0][2], c.kind);
        EXPECT_EQ(out[0][3], c.title);
        EXPECT_EQ(out[0][5], c.seen);
        const std::string detail = c.detail;
        if (detail.back() == ' ') {
            ASSERT_EQ(out[0].size(), 7u) << o.out;
            EXPECT_EQ(out[0][4].rfind(detail, 0), 0u) << out[0][4];
            EXPECT_FALSE(out[0][6].empty()) << "the error is told";
            EXPECT_EQ(out[0][4], detail + out[0][6]);
        } else {
            EXPECT_EQ(out[0].size(), 6u) << "no error: " << o.out;
            EXPECT_EQ(out[0][4], detail);
        }
        EXPECT_TRUE(ranLine(out[1], c.index + 1)) << "nothing runs after the finding";
        onceReleased([&] { removeRemote(url); });
    }
}

TEST(Explore, KilledWriterLeavesWhatItWrote)
{
    const std::string url = uniqueFileUrl();
    const std::string ops = "open create\npwrite 4096 @ 0\npwrite 10 @ 8000\nkill\n";
    const Outcome killed = explore(ops, {url, secondDoor(url)});
    ASSERT_EQ(killed.end, Outcome::End::Signaled) << describe(killed);
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_EQ(killed.err, "");
    const auto out = lines(killed.out);
    ASSERT_EQ(out.size(), 2u) << killed.out;
    EXPECT_EQ(out[0], (std::vector<std::string>{"killing", "3"}));
    EXPECT_TRUE(ranLine(out[1], 3));

    // What a fresh client reads once the service has let the file go.
    const std::string expected = written(1, 0, 4096) + zeros(3904) + written(2, 8000, 10);
    EXPECT_TRUE(sameBytes(expected, onceReleased([&] { return readRemote(url); })));
    const Outcome after = explore(ops, {"--after-kill", url, secondDoor(url)});
    ASSERT_EQ(after.end, Outcome::End::Exited) << describe(after);
    EXPECT_EQ(after.status, 0) << describe(after);
    EXPECT_EQ(after.err, "");
    const auto afterOut = lines(after.out);
    ASSERT_EQ(afterOut.size(), 1u) << after.out;
    EXPECT_TRUE(ranLine(afterOut[0], 0)) << "after a kill it runs none of the operations";
    removeRemote(url);
}

TEST(Explore, AfterKillFindsAFileOtherThanWritten)
{
    const std::string ops = "open create\npwrite 4096 @ 0\nkill\n";
    const struct {
        const char *name;
        std::optional<std::string> content; // nothing: no file
        const char *detail;
        const char *seen;
    } files[] = {
        {"Gone", std::nullopt, "the file is gone; POSIX requires the 4096 bytes it held before the kill", "gone"},
        {"Short", written(1, 0, 1000), "the file holds 1000 bytes; POSIX requires the 4096 it held before the kill", "other"},
        {"Zeros", zeros(4096), nullptr, "other"},
        {"Empty", std::string(), "the file holds 0 bytes; POSIX requires the 4096 it held before the kill", "stale"},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        const std::string url = uniqueFileUrl(f.name);
        if (f.content) writeRemote(url, *f.content);
        const Outcome o = explore(ops, {"--after-kill", url, secondDoor(url)});
        ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
        EXPECT_EQ(o.status, 0) << describe(o);
        const auto out = lines(o.out);
        ASSERT_EQ(out.size(), 2u) << o.out;
        ASSERT_EQ(out[0].size(), 6u) << o.out;
        EXPECT_EQ(out[0][0], "finding");
        EXPECT_EQ(out[0][5], f.seen);
        EXPECT_EQ(out[0][1], "2") << "at the kill";
        EXPECT_EQ(out[0][2], kestexplore::killedKind);
        if (f.detail) EXPECT_EQ(out[0][4], f.detail);
        else EXPECT_EQ(out[0][4].rfind("the file holds other bytes from offset 0: ", 0), 0u) << out[0][4];
        EXPECT_TRUE(ranLine(out[1], 0));
        if (f.content) removeRemote(url);
    }
}

TEST(Explore, BadInputRunsNothing)
{
    const struct {
        const char *ops;
        const char *err;
        bool created; // the operations before the bad one ran
    } cases[] = {
        {"open create\nfrobnicate\n",
         "kestexplore: the operations on standard input: line 2: no operation named 'frobnicate'\n", false},
        {"open create\n\n# past the cap\npwrite 1 @ 67108865\n",
         "kestexplore: the operations on standard input: line 4: beyond the file cap of 64 MiB\n", false},
        {"pwrite 10 @ 0\n", "kestexplore: operation 1 (pwrite 10 @ 0) cannot come there\n", false},
        {"open create\nopen rw\n", "kestexplore: operation 2 (open rw) cannot come there\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ops);
        const std::string url = uniqueFileUrl();
        const Outcome o = explore(c.ops, {url, secondDoor(url)});
        ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
        EXPECT_EQ(o.status, 22);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(onceReleased([&] { return remoteSize(url).has_value(); }), c.created);
        if (c.created) onceReleased([&] { removeRemote(url); });
    }
}

TEST(Explore, UsageErrors)
{
    const std::string url = uniqueFileUrl(), door = secondDoor(url);
    const std::vector<std::vector<std::string>> uses = {
        {},
        {url},
        {url, door, url},
        {"/tmp/kest-explore-file", door},
        {url, "file:///tmp/kest-explore-file"},
        {url, ""},
        {"--call-limit", "0", url, door},
        {"--call-limit", "3601", url, door},
        {"--call-limit", "1s", url, door},
        {"--call-limit", "", url, door},
        {url, door, "--call-limit"},
        {"--serve", url},
        {"--serve", "--after-kill"},
    };
    for (const auto &args : uses) {
        std::string shown;
        for (const std::string &a : args) shown += " '" + a + "'";
        SCOPED_TRACE(shown);
        const Outcome o = explore("open create\n", args);
        ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
        EXPECT_EQ(o.status, 22);
        EXPECT_EQ(o.err, usageLine);
        EXPECT_EQ(o.out, "");
    }
    EXPECT_FALSE(remoteSize(url)) << "nothing was created";
}

// ---- one driver serving request after request (--serve) --------------------------------

// A request as the driver serves it: its header, its operations, its end.
std::string request(const std::string &kind, const std::string &url, std::size_t before, const std::string &ops)
{
    return kind + "\t" + url + "\t" + secondDoor(url) + "\t" + std::to_string(before) + "\n" + ops + "end\n";
}

// One process answers each request in turn, as one client: a new file, then the same file
// gone on with, its history taken in and not run again, then a finding on it.
TEST(ExploreServe, OneDriverAnswersRequestAfterRequest)
{
    const std::string url = uniqueFileUrl();
    const std::string made = "open create\npwrite 100 @ 0\nclose\n";
    const Outcome o = explore(request("sequence", url, 0, "open create\npwrite 100 @ 0\n") +
                                  request("sequence", url, 3, made + "open ro\npread 100 @ 0\nclose\n") +
                                  request("sequence", url, 3, made + "open rw\nftruncate 7\nfstat\n"),
                              {"--serve"});
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << describe(o);
    EXPECT_EQ(o.err, "");
    const auto out = lines(o.out);
    ASSERT_EQ(out.size(), 4u) << o.out;
    EXPECT_TRUE(ranLine(out[0], 3)) << "the create, the write and the close of what was left open";
    EXPECT_TRUE(ranLine(out[1], 3)) << "the history is not run again";
    ASSERT_GE(out[2].size(), 6u) << o.out; // an empty error, the last field, reads as none
    EXPECT_EQ(out[2][0], "finding");
    EXPECT_EQ(out[2][1], "5") << "a finding's index counts the history";
    EXPECT_EQ(out[2][2], "fstat-after-ftruncate");
    EXPECT_TRUE(ranLine(out[3], 3));
    onceReleased([&] { removeRemote(url); });
}

// A request it cannot serve ends it at once with status 22 and one line, after the lines
// of the requests before it.
TEST(ExploreServe, ARequestThatIsNoneEndsItWithOneLine)
{
    const std::string url = uniqueFileUrl(), door = secondDoor(url);
    const std::string good = request("sequence", url, 0, "open create\n");
    const struct {
        std::string input, says;
    } bad[] = {
        {"hello\n", "kestexplore: not a request: hello\n"},
        {"sequence\t" + url + "\t" + door + "\n", "kestexplore: not a request: sequence " + url + " " + door + "\n"},
        {"sequence\t" + url + "\t" + door + "\tmany\nend\n",
         "kestexplore: not a request: sequence " + url + " " + door + " many\n"},
        {"sequence\t/tmp/kest-file\t" + door + "\t0\nend\n",
         "kestexplore: not a request: sequence /tmp/kest-file " + door + " 0\n"},
        {"sequence\t" + url + "\t" + door + "\t0\nopen create\n", "kestexplore: standard input ended inside a request\n"},
        {request("sequence", url, 5, "open create\n"), "kestexplore: the request's history is longer than its operations\n"},
        {request("sequence", url, 0, "frobnicate\n"),
         "kestexplore: the operations on standard input: line 1: no operation named 'frobnicate'\n"},
        {request("sequence", url, 1, "kill\nopen create\n"),
         "kestexplore: operation 1 (kill) of the file's history cannot come there\n"},
        {request("sequence", url, 0, "pwrite 10 @ 0\n"), "kestexplore: operation 1 (pwrite 10 @ 0) cannot come there\n"},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.input);
        const Outcome o = explore(good + b.input, {"--serve"});
        ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
        EXPECT_EQ(o.status, 22);
        EXPECT_EQ(o.err, b.says);
        const auto out = lines(o.out);
        ASSERT_EQ(out.size(), 1u) << "the good request before it was answered:\n" << o.out;
        EXPECT_TRUE(ranLine(out[0], 2));
    }
    onceReleased([&] { removeRemote(url); });
}

// A port that takes connections but never answers.
class DeadPort {
public:
    DeadPort() { EXPECT_FALSE(listener_.address().empty()) << "no listening socket"; }
    std::string url(const std::string &path) const { return "root://" + listener_.address() + "//" + path; }

private:
    SilentListener listener_;
};

TEST(Explore, CallThatDoesNotReturnIsBounded)
{
    const DeadPort dead;
    const std::string url = uniqueFileUrl();
    // Where the live server's calls come first, the limit leaves them room on a slow build.
    const std::string roomy = roomySeconds(5);
    // The client library gives up on a silent service after its own bounds (5 s to
    // connect): here it waits longer than any call limit, so that only the limit ends the
    // call.
    const std::vector<std::string> patientClient = {"XRD_CONNECTIONWINDOW=600", "XRD_REQUESTTIMEOUT=600",
                                                    "XRD_STREAMTIMEOUT=600"};
    const struct {
        const char *name;
        std::string limit, first, door, ops;
        std::string finding; // index, kind, title, detail
    } cases[] = {
        {"FirstDoor", "1", dead.url("kest-explore-dead"), secondDoor(dead.url("kest-explore-dead")), "open create\n",
         "0\thung-open-create\tOpen create does not return\tOpen create did not return within 1 s\tother\t"},
        // Only the second door is dead: the door: operations go there, the others not.
        {"SecondDoor", roomy, url, dead.url("kest-explore-dead"), "open create\npwrite 10 @ 0\nclose\ndoor: open ro\n",
         "3\thung-open-read-only-door\tOpen read-only does not return through the second door\t"
         "Open read-only did not return within " + roomy + " s\tother\t"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = explore(c.ops, {"--call-limit", c.limit, c.first, c.door}, patientClient);
        ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
        EXPECT_EQ(o.status, 0) << describe(o);
        const auto out = lines(o.out);
        ASSERT_EQ(out.size(), 2u) << o.out;
        EXPECT_EQ(o.out.substr(0, o.out.find('\n')), "finding\t" + c.finding);
        EXPECT_TRUE(ranLine(out[1], std::stoul(out[0][1]) + 1)) << "the hung call counts as run";
    }
    onceReleased([&] { removeRemote(url); });
}

TEST(Explore, SecondDoorSeesWhatTheFirstWrote)
{
    const std::string url = uniqueFileUrl(), door = secondDoor(url);
    const std::pair<const char *, std::size_t> sequences[] = {
        {"open create\npwrite 4096 @ 0\nftruncate 10000\nclose\n"
         "door: stat\ndoor: open ro\ndoor: fstat\ndoor: pread 20000 @ 0\ndoor: close\n",
         9},
        {"door: open create\ndoor: pwrite 4096 @ 100\ndoor: close\nstat\nopen rw\npread 8192 @ 0\n"
         "pwrite 10 @ 0\nclose\ndoor: open ro\ndoor: pread 8192 @ 0\ndoor: close\n",
         11},
    };
    for (const auto &[ops, count] : sequences) {
        SCOPED_TRACE(ops);
        const Outcome o = explore(ops, {url, door});
        ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
        EXPECT_EQ(o.status, 0) << describe(o);
        EXPECT_EQ(o.err, "");
        const auto out = lines(o.out);
        ASSERT_EQ(out.size(), 1u) << o.out;
        EXPECT_TRUE(ranLine(out[0], count));
    }
    EXPECT_TRUE(sameBytes(written(2, 0, 10) + zeros(90) + written(1, 100, 4096), readRemote(url)));
    removeRemote(url);
}

} // namespace
} // namespace kest::test
