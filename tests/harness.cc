/*
 * Supports the tests with a running server and cluster, probes run under a call tracer, runs of
 * kest, looks into /proc and byte patterns, and holds the test program's main. Servers are started
 * elsewhere: the code finds them through state files named in environment variables, and records a
 * test failure when a variable is unset. A probe run goes from StartedProbe, which preloads the
 * trace library and names a trace file, through finish(), which waits and then parses that file
 * into Call records, to ProbeRun, which filters them.
 */
#include "harness.hh"

#include "services/daemon.hh"
#include "patterns.hh"
#include "cases/probe_table.hh"
#include "state_file.hh"
#include "tools/temp_dir.hh"
#include "run/trace_file.hh"
#include "services/xrootd_server.hh"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace kest::test {

namespace {

std::vector<Call> parseTrace(const std::string &path)
{
    std::vector<Call> calls;
    for (const TracedCall &t : readTrace(path)) calls.push_back(Call{t.name, {t.fields.begin(), t.fields.end()}});
    return calls;
}

std::string fillWith(std::size_t n, void (*fill)(void *, std::size_t))
{
    // Sized before the fill, which writes straight into the string's own buffer and must stay
    // within its n bytes.
    std::string s(n, '\0');
    fill(s.data(), n);
    return s;
}

// Prints the end of the server log under a failing test, so CI output shows what
// the server saw.
class ServerLogOnFailure : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &info) override
    {
        if (!info.result()->Failed()) return;
        const char *state = std::getenv("KEST_TEST_SERVER_STATE");
        if (!state) return;
        std::string log = readState(state)["log"];
        std::printf("--- end of the xrootd server log (%s) ---\n%s---\n", log.c_str(), tailOfFile(log, 20).c_str());
    }
};

} // namespace

const TestServer &testServer()
{
    // Worked out once, on the first call. Later callers get the same value, and the failure for a
    // missing server is recorded only in the test that called first.
    static TestServer server = [] {
        const char *state = std::getenv("KEST_TEST_SERVER_STATE");
        if (!state) {
            ADD_FAILURE() << "KEST_TEST_SERVER_STATE is not set: run the tests through ctest, which starts the server";
            return TestServer{};
        }
        auto values = readState(state);
        if (values["url"].empty())
            ADD_FAILURE() << "no test server is running (state file " << state << " is missing or empty)";
        // The log lies at FOLDER/log/NAME/xrootd.log (XrootdServer::logPath), the export
        // at FOLDER/data (XrootdServer::dataDir).
        namespace fs = std::filesystem;
        // Three steps up from the log: /tmp/s/log/main/xrootd.log gives /tmp/s, and the export is
        // then /tmp/s/data.
        std::string folder = fs::path(values["log"]).parent_path().parent_path().parent_path().string();
        // The test for an empty log matters: without it the folder would be "" and the check would
        // look at /data in the root of the file system. An empty folder tells callers that the
        // server's files cannot be reached locally.
        if (values["log"].empty() || !fs::is_directory(folder + "/data")) folder.clear();
        return TestServer{values["url"], values["log"], folder, folder.empty() ? "" : folder + "/data"};
    }();
    return server;
}

std::map<std::string, std::string> testCluster()
{
    const char *state = std::getenv("KEST_TEST_CLUSTER_STATE");
    if (!state) {
        ADD_FAILURE() << "KEST_TEST_CLUSTER_STATE is not set: run the tests through ctest, which starts the cluster";
        return {};
    }
    // Read afresh on each call, unlike testServer(), which keeps its first result.
    auto values = readState(state);
    if (values["url"].empty()) ADD_FAILURE() << "no test cluster is running (state file " << state << ")";
    return values;
}

std::string uniqueFileUrl(const std::string &tag)
{
    static std::atomic<int> counter{0};
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "file";
    // Parameterized tests have a '/' in their names, which would add a folder level to the path:
    // "Reads/3" becomes "Reads_3".
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
    return testServer().url + "/kest-test." + name + (tag.empty() ? "" : "." + tag) + "." +
           std::to_string(getpid()) + "." + std::to_string(counter++);
}

long long Call::num(const std::string &key) const
{
    auto it = fields.find(key);
    if (it == fields.end()) {
        ADD_FAILURE() << name << " has no field " << key;
        return 0;
    }
    // Base 0 lets the prefix choose: "0664" is read as octal, 436, "4096" as decimal and "0x10" as
    // 16. Text that is no number makes stoll throw.
    return std::stoll(it->second, nullptr, 0); // the mode is written in octal, as 0664
}

std::vector<Call> ProbeRun::probeCalls() const
{
    std::vector<Call> mine;
    for (const Call &c : calls) {
        // Stops at the first teardown record, so calls the destructor itself makes, such as
        // closing files, are not taken for the probe's own.
        if (c.name == "~XrdPosixXrootd") break;
        if (c.name != "XrdPosixXrootd") mine.push_back(c);
    }
    return mine;
}

std::vector<std::string> ProbeRun::sequence() const
{
    std::vector<std::string> names;
    for (const Call &c : probeCalls()) names.push_back(c.name);
    return names;
}

namespace {

TempDir &traceFolder()
{
    // Made on first use and shared by all probe runs of this process; it lasts until the process
    // exits.
    static TempDir traces("kest-test-traces");
    return traces;
}

} // namespace

StartedProbe::StartedProbe(const std::string &probe, const std::vector<std::string> &args, const ProbeOptions &options)
    : limit_(options.limit)
{
    // With the process id, the counter gives each run its own trace file, so probes running at the
    // same time do not mix their calls.
    static std::atomic<int> runs{0};
    trace_ = traceFolder().path() + "/" + std::to_string(getpid()) + "." + std::to_string(runs++) + ".log";
    std::filesystem::remove(trace_);
    Command cmd;
    cmd.program = std::string(KEST_BIN_DIR) + "/" + probe;
    cmd.args.push_back(options.argv0.empty() ? probe : options.argv0);
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    // Bounded client timeouts: a refused or lost connection fails in seconds, not minutes.
    std::vector<std::string> env = clientTimeoutEnvironment();
    env.push_back("LD_PRELOAD=" + std::string(KEST_TRACE_LIBRARY));
    env.push_back("KEST_TRACE_FILE=" + trace_);
    env.push_back("KEST_FAULTS=" + options.faults);
    env.insert(env.end(), options.env.begin(), options.env.end());
    cmd.env = environmentWith(env);
    cmd.workdir = options.workdir;
    // Must come after the arguments are filled in: it drops argv[0] as well, which is what gives
    // the probe an argc of 0.
    if (options.noArguments) cmd.args.clear();
    // The process starts here, so the command has to be complete by now.
    process_ = std::make_unique<Process>(cmd);
}

StartedProbe::~StartedProbe() { std::filesystem::remove(trace_); }

// Parses the whole trace again on each call, so a test can ask repeatedly while the probe is still
// running.
bool StartedProbe::madeCall(const std::string &name) const
{
    for (const Call &c : parseTrace(trace_))
        if (c.name == name) return true;
    return false;
}

ProbeRun StartedProbe::finish()
{
    ProbeRun run;
    // Waiting comes first, because a trace parsed earlier could lack the last calls and the
    // teardown.
    run.outcome = process_->wait(limit_);
    run.calls = parseTrace(trace_);
    for (const Call &c : run.calls)
        if (c.name == "~XrdPosixXrootd") run.teardownRan = true;
    return run;
}

ProbeRun runProbe(const std::string &probe, const std::vector<std::string> &args, const ProbeOptions &options)
{
    // The temporary StartedProbe lives until the result is built, then removes its trace file; the
    // returned calls are copies and do not need it.
    return StartedProbe(probe, args, options).finish();
}

void linkProbes(const std::string &dir, const std::set<std::string> &wrong)
{
    // The folder must exist and hold none of these names yet, as create_symlink throws otherwise.
    // A name in `wrong` that is not a probe's is ignored.
    for (const std::string &p : probeNames())
        std::filesystem::create_symlink(wrong.count(p) ? KEST_FAKE_PROBE : std::string(KEST_BIN_DIR) + "/" + p,
                                        dir + "/" + p);
}

void linkWrongProbes(const std::string &dir) { linkProbes(dir, {"kesthead", "kestpatch", "kestreverse"}); }

std::vector<std::string> listDirectory(const std::string &path)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
    // directory_iterator promises no order, so sorting is what makes the result comparable with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string kestProgram() { return std::string(KEST_BIN_DIR) + "/kest"; }

Outcome runKest(const std::vector<std::string> &args, const std::vector<std::string> &env,
                std::chrono::milliseconds limit)
{
    Command cmd;
    cmd.program = kestProgram();
    cmd.args = {"kest"};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    cmd.env = environmentWith(env);
    return kestOutcome(kest::run(cmd, limit));
}

Outcome kestOutcome(Outcome o)
{
    o.err = withoutNameServerNote(o.err);
    return o;
}

std::string withoutNameServerNote(const std::string &err)
{
    // The first group keeps the newline that ends the line before. For "a\n", the note and "b",
    // the match takes that newline too, and "$1" puts it back to give "a\nb" instead of "ab".
    static const std::regex note("(^|\n)kest: the name server did not answer within [^\n]*\n");
    return std::regex_replace(err, note, "$1");
}

namespace {

// Calls `visit` with the folder of every process in /proc.
template <typename Visit> bool anyProcess(Visit visit)
{
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        // /proc also holds entries that are not processes, such as "self" and "meminfo"; stol
        // would throw on those.
        if (!std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        if (visit(entry.path().string(), static_cast<pid_t>(std::stol(name)))) return true;
    }
    return false;
}

} // namespace

// The whole file, or what could be read of it: a process may end while its /proc entry
// is read, and then reading fails (ESRCH), which the file buffer throws.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text;
    try {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure &) {
    }
    return text;
}

bool anyProcessMentions(const std::string &text)
{
    return anyProcess([&](const std::string &dir, pid_t pid) {
        // This process is left out because its own arguments, a test filter for example, may hold
        // the text. Arguments in cmdline are separated by NUL bytes, so text spanning two of them
        // is not found.
        return pid != getpid() && slurp(dir + "/cmdline").find(text) != std::string::npos;
    });
}

std::vector<pid_t> childrenOf(pid_t parent, const std::string &name)
{
    std::vector<pid_t> found;
    anyProcess([&](const std::string &dir, pid_t pid) {
        std::string stat = slurp(dir + "/stat"); // pid (comm) state ppid ...
        // The name may itself hold spaces and ')', so the fields are counted from the last ')':
        // "42 (a) b) S 7" leaves "S 7". Linux cuts this name to 15 characters, so a longer `name`
        // matches nothing.
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(" + name + ")") == std::string::npos) return false;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) found.push_back(pid);
        // False keeps the scan going, so that every child is collected and not just the first.
        return false;
    });
    return found;
}

bool hasChild(pid_t parent, const std::string &name)
{
    return !childrenOf(parent, name).empty();
}

std::string indexFill(std::size_t n) { return fillWith(n, kest::fillIndex); }
std::string mod255Fill(std::size_t n) { return fillWith(n, kest::fillModulo255); }
std::string zeros(std::size_t n) { return std::string(n, '\0'); }

::testing::AssertionResult sameBytes(const std::string &expected, const std::string &actual)
{
    std::size_t common = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < common; ++i)
        if (expected[i] != actual[i])
            return ::testing::AssertionFailure()
                   << "first difference at byte " << i << ": expected " << int(static_cast<unsigned char>(expected[i]))
                   << ", seen " << int(static_cast<unsigned char>(actual[i])) << " (sizes: expected "
                   << expected.size() << ", seen " << actual.size() << ")";
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << "size differs: expected " << expected.size() << " bytes, seen "
                                             << actual.size() << " (the first " << common << " agree)";
    return ::testing::AssertionSuccess();
}

std::string describe(const Outcome &o)
{
    std::ostringstream s;
    switch (o.end) {
    case Outcome::End::Exited: s << "exited with status " << o.status; break;
    case Outcome::End::Signaled: s << "killed by signal " << o.signal; break;
    case Outcome::End::TimedOut: s << "timed out"; break;
    case Outcome::End::Cancelled: s << "cancelled"; break;
    }
    s << "; stderr: \"" << o.err << "\"; stdout: \"" << o.out << "\"";
    return s.str();
}

SilentListener::SilentListener(const std::string &ip)
{
    // Close-on-exec keeps programs started by the tests from inheriting the socket and holding the
    // port open.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    socklen_t len = sizeof addr;
    // The port in `addr` is still 0, so bind lets the kernel choose one and getsockname reads it
    // back. If a step fails, address_ stays empty. The kernel completes connections up to the
    // backlog without an accept, so a client connects and then waits for an answer.
    if (fd_ >= 0 && inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) == 1 &&
        bind(fd_, reinterpret_cast<sockaddr *>(&addr), len) == 0 && listen(fd_, 16) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        address_ = ip + ":" + std::to_string(ntohs(addr.sin_port));
}

SilentListener::~SilentListener()
{
    if (fd_ >= 0) close(fd_);
}

bool SilentListener::called() const
{
    pollfd p{fd_, POLLIN, 0};
    // A timeout of 0 makes this a check that does not block. On a listening socket POLLIN means a
    // connection is pending; poll skips a negative descriptor, so a failed listener reports false.
    return poll(&p, 1, 0) > 0;
}

Outcome headlessChromium(const std::string &profile, const std::vector<std::string> &what, const std::string &page)
{
    Command cmd;
    cmd.program = findInPath("chromium");
    cmd.args = {"chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile, "--window-size=1200,1600"};
    // Chromium refuses to start as root inside its sandbox; anyone else keeps it.
    if (geteuid() == 0) cmd.args.push_back("--no-sandbox");
    cmd.args.insert(cmd.args.end(), what.begin(), what.end());
    cmd.args.push_back("file://" + page);
    cmd.env = environmentWith({});
    return kest::run(cmd, std::chrono::seconds(120));
}

} // namespace kest::test

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    kest::boundClientWaits();
    ::testing::UnitTest::GetInstance()->listeners().Append(new kest::test::ServerLogOnFailure);
    return RUN_ALL_TESTS();
}
