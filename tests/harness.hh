// What the probe tests share: the test server, probe runs with their call trace, and
// the byte patterns a remote file is checked against.
#pragma once

#include "cases/probe_table.hh"
#include "tools/process.hh"
#include "tools/remote.hh"
#include "tools/temp_dir.hh"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kest::test {

// How many times longer a test's programs may take than in a normal build: sanitizer
// builds start and end every process far more slowly (AddressSanitizer's set-up and leak
// check), above all on a busy machine. Every time bound that decides a verdict (a
// --timeout, a --deadline, "ends within") is multiplied by it, as CTest's limit of each
// test is (KEST_SLOWNESS, tests/CMakeLists.txt).
constexpr int slowness = KEST_SLOWNESS;

// An operation budget of kest explore: `ops`, or `sanitized` in a sanitizer build, where
// every call costs several times as much and what a run is there for is a memory fault in
// kest or its driver, which the first few hundred operations already exercise (the kinds of
// finding are the normal build's to find).
inline std::string exploreOps(int ops, int sanitized) { return std::to_string(KEST_SANITIZER_BUILD ? sanitized : ops); }

// A number of seconds given that room, as a command-line value.
inline std::string roomySeconds(int seconds) { return std::to_string(seconds * slowness); }

// The server the CTest fixture started (see kest-testserver).
struct TestServer {
    std::string url; // root://127.0.0.1:PORT/
    std::string log;
    // The server's private folder and, inside it, the folder it exports (oss.localroot):
    // what lies in the folder but outside data/ is the server's own, never a client's.
    std::string folder;
    std::string data;
};
const TestServer &testServer();

// The embedded cluster another CTest fixture started: the manager's URL, and each data
// server's own URL under "ds1" and "ds2".
std::map<std::string, std::string> testCluster();

// The URL of a file on the test server, unique to the running test and process.
std::string uniqueFileUrl(const std::string &tag = "");

// A service may hold a killed writer's file for a moment ("resource deadlock avoided")
// until it notices the lost connection: runs `request` until it no longer fails with a
// RemoteError, for at most 10 s, and returns what it returns.
template <typename Request> auto onceReleased(Request request)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        try {
            return request();
        } catch (const RemoteError &) {
            if (std::chrono::steady_clock::now() > deadline) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

// One recorded call into the POSIX layer.
struct Call {
    std::string name;
    std::map<std::string, std::string> fields;
    long long num(const std::string &key) const; // a numeric field; fails the test if absent
    bool has(const std::string &key) const { return fields.count(key) != 0; }
};

struct ProbeRun {
    Outcome outcome;
    std::vector<Call> calls;   // every call, teardown included
    bool teardownRan = false;  // the POSIX layer's destructor ran
    // The calls the probe made itself: those before the teardown began, without the
    // construction of the POSIX layer object.
    std::vector<Call> probeCalls() const;
    // probeCalls() as "Name" strings, for sequence checks.
    std::vector<std::string> sequence() const;
};

struct ProbeOptions {
    std::string faults;                       // KEST_FAULTS for the tracer
    std::string argv0;                        // the name the probe is started under
    bool noArguments = false;                 // start it with an empty argv (argc 0)
    std::string workdir;                      // the folder it starts in; empty: this one
    std::vector<std::string> env;             // NAME=VALUE set in its environment
    std::chrono::milliseconds limit{30000};
};

// Runs a built probe with these arguments (after argv[0]) under the call tracer.
ProbeRun runProbe(const std::string &probe, const std::vector<std::string> &args, const ProbeOptions &options = {});

// A probe started under the call tracer, for a test that acts while it runs.
class StartedProbe {
public:
    StartedProbe(const std::string &probe, const std::vector<std::string> &args, const ProbeOptions &options = {});
    ~StartedProbe();
    pid_t pid() const { return process_->pid(); }
    // Whether the probe has completed a call of this name (Open, Pwrite, ...).
    bool madeCall(const std::string &name) const;
    // Waits for its end (at most options.limit from now) and collects its calls.
    ProbeRun finish();

private:
    std::unique_ptr<Process> process_;
    std::string trace_;
    std::chrono::milliseconds limit_;
};

// Runs the built kest with these arguments (after argv[0]) and environment additions;
// its standard error without the line about the name server (withoutNameServerNote).
Outcome runKest(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                std::chrono::milliseconds limit = std::chrono::seconds(120));
std::string kestProgram();

// kest's standard error without its line about a name server that does not answer (see
// tools/host_lookup.hh): that line tells of the machine the tests run on, not of what they
// test, and the tests of kest's other lines must hold on such a machine too (the tests of
// that line read it whole).
std::string withoutNameServerNote(const std::string &err);

// The outcome of a kest run started otherwise than through runKest, read as runKest reads
// it: its standard error without the line about the name server.
Outcome kestOutcome(Outcome o);

// A service that takes connections and never answers: a socket listening on a loopback
// address (a port the kernel picks) that accepts nothing. Its address() is "" when it
// could not listen.
class SilentListener {
public:
    explicit SilentListener(const std::string &ip = "127.0.0.1");
    ~SilentListener();
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;
    const std::string &address() const { return address_; } // "127.0.0.1:PORT"
    // Whether a connection is waiting to be accepted.
    bool called() const;

private:
    int fd_ = -1;
    std::string address_;
};

// Fills `dir` with links to the probes: those named in `wrong` to the test-only wrong one
// (see fake_probe.cc: as kesthead it ends with status 3, as kestpatch it writes wrong
// bytes, as kestreverse it hangs), the others to the real ones.
void linkProbes(const std::string &dir, const std::set<std::string> &wrong);

// linkProbes with kesthead, kestpatch and kestreverse wrong.
void linkWrongProbes(const std::string &dir);

// Chromium headless on a local page, in a profile folder of its own, kept from the
// network it need not reach; `what` says what to do ("--dump-dom", "--screenshot=...").
Outcome headlessChromium(const std::string &profile, const std::vector<std::string> &what, const std::string &page);

// The names in a local folder, sorted, without "." and "..".
std::vector<std::string> listDirectory(const std::string &path);

// The whole of a local file, or what could be read of it ("" when it cannot be opened).
std::string slurp(const std::string &path);

// Whether a process other than this one has `text` in its command line.
bool anyProcessMentions(const std::string &text);

// The children of `parent` started under the name `name`.
std::vector<pid_t> childrenOf(pid_t parent, const std::string &name);

// Whether `parent` has a child started under the name `name`.
bool hasChild(pid_t parent, const std::string &name);

// Byte patterns: index fill (i mod 256), modulo-255 fill (i mod 255), zeros.
std::string indexFill(std::size_t n);
std::string mod255Fill(std::size_t n);
std::string zeros(std::size_t n);

// Equality of two byte strings, reporting sizes and the first differing byte.
::testing::AssertionResult sameBytes(const std::string &expected, const std::string &actual);

// The outcome in words, for failure messages.
std::string describe(const Outcome &o);

} // namespace kest::test
