// A service that misbehaves as a healthy test server never does: gone before the probes
// start, killed in the middle of a write, restarted between cases, exporting read-only,
// refusing a directory, running out of space. Every probe and kest must still end in
// bounded time with the right status, and kest must say what happened.
#include "harness.hh"
#include "cases/cases.hh"
#include "services/xrootd_server.hh"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

namespace kest::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> allProbes = probeNames();

// Writes a file straight into a server's export, as an operator would have put it there.
void placeFile(const std::string &path, const std::string &bytes, mode_t mode)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good()) << "cannot write " << path;
    }
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The verdict of each case from kest's live lines ("PASS  kesthead-0-bytes  0.031 s").
std::map<std::string, std::string> liveVerdicts(const std::string &out)
{
    std::map<std::string, std::string> verdicts;
    std::regex line(R"((?:^|\n)(PASS|FAIL|NOTE|XFAIL|XPASS) +(\S+) )");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        verdicts[(*it)[2]] = (*it)[1];
    return verdicts;
}

Command kestCommand(const std::vector<std::string> &args)
{
    Command cmd;
    cmd.program = kestProgram();
    cmd.args = {"kest"};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    cmd.env = environmentWith({});
    return cmd;
}

// Polls `condition` every millisecond until it holds or `limit` passes.
template <typename Condition> bool waitFor(Condition condition, std::chrono::milliseconds limit)
{
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

// Holds a process (SIGSTOP) while `during` breaks the service under it, then lets it go on.
template <typename During> void whileHeld(pid_t pid, During during)
{
    kill(pid, SIGSTOP);
    during();
    kill(pid, SIGCONT);
}

// The first probe named `name` that `kest` starts, or 0 when none starts within `limit`.
pid_t startedProbe(const Process &kest, const std::string &name, std::chrono::seconds limit)
{
    std::vector<pid_t> found;
    waitFor([&] { return !(found = childrenOf(kest.pid(), name)).empty(); }, limit);
    return found.empty() ? 0 : found[0];
}

// ---- The service is gone before the probes start -------------------------------------

class ServiceGone : public ::testing::TestWithParam<std::string> {};

TEST_P(ServiceGone, ProbeEndsWithItsOpenFailureStatusInSeconds)
{
    const std::string &probe = GetParam();
    std::string url;
    {
        XrootdServer server;
        url = server.url() + "/kest-gone";
        writeRemote(url, std::string(10000, 'x'));
    } // stopped, and its folder removed
    ProbeOptions options;
    options.limit = 20s; // the client's own retries would take minutes
    ProbeRun run = runProbe(probe, {url}, options);

    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    // The first call fails, with the probe's own message.
    EXPECT_EQ(run.outcome.status, ProbeInfo::openFailureStatus);
    EXPECT_EQ(run.outcome.err, findProbe(probe)->openFailureMessage(url));
    ASSERT_FALSE(run.sequence().empty());
    EXPECT_EQ(run.sequence().size(), 1u) << "nothing is tried after the failed first call";
}

INSTANTIATE_TEST_SUITE_P(AllProbes, ServiceGone, ::testing::ValuesIn(allProbes));

TEST(ServiceGone, KestSaysTheServiceIsUnreachableOnceWithStatus2)
{
    std::string dir;
    {
        XrootdServer server;
        dir = server.url() + "/";
    }
    Outcome o = runKest({dir}, {}, 20s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "") << "no case runs on a service that is not there";
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find("check that the service is up"), std::string::npos) << o.err;
}

// ---- The server is killed in the middle of kestcut's writes --------------------------

TEST(ServerKilled, KestcutEndsAndItsWritesReportTheFailure)
{
    XrootdServer server;
    ProbeOptions options;
    options.limit = 45s; // the client timeouts kest sets: 30 s a request
    StartedProbe probe("kestcut", {server.url() + "/kest-killed"}, options);
    // Hold the probe right after its open, kill the server under it, let it go on.
    ASSERT_TRUE(waitFor([&] { return probe.madeCall("Open"); }, 20s)) << "kestcut never opened its file";
    whileHeld(probe.pid(), [&] { server.kill(); });
    ProbeRun run = probe.finish();

    // The writes' results are not the probe's to examine: it ends normally, within the
    // client timeouts, and the layer below reported each write as failed.
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 0);
    ASSERT_EQ(run.sequence(), (std::vector<std::string>{"Open", "Pwrite", "Ftruncate", "Pwrite"}));
    for (const Call &c : run.probeCalls()) {
        if (c.name != "Pwrite") continue;
        EXPECT_LT(c.num("result"), 0) << "a write to a dead server must not report success";
    }
}

TEST(ServerKilled, KestReportsAServiceFaultWithoutHangingOrShowingSecrets)
{
    XrootdServer server;
    const std::string secretDir = "root://kestuser:Pa55wordKill@" + server.url().substr(7) + "/?authz=Kill70ken";
    Process kest(kestCommand({"--only", "kestcut", "--jobs", "1", secretDir}));
    const pid_t probe = startedProbe(kest, "kestcut", 30s);
    ASSERT_NE(probe, 0) << "kest never started kestcut";
    whileHeld(probe, [&] { server.kill(); });
    Outcome o = kestOutcome(kest.wait(90s));

    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_EQ(liveVerdicts(o.out)["kestcut-new-file"], "FAIL") << o.out;
    EXPECT_NE(o.out.find("service fault: the file could not be checked"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("the service stopped answering"), std::string::npos) << o.err;
    // The warning about the secrets in the URL, then one line for the files left, not one per file.
    EXPECT_NE(o.err.find("the URL holds a password or token"), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 2) << o.err;
    for (const char *secret : {"Pa55wordKill", "Kill70ken"})
        EXPECT_EQ((o.out + o.err).find(secret), std::string::npos) << secret << " shown in:\n" << o.out << o.err;
}

// ---- The server stops answering (SIGSTOP) in the middle of a run -----------------------

// The server holds every connection and answers nothing: each request kest makes is
// bounded by --timeout, and once the service is seen silent no further request is made.
// Two cases at a time, so that some begin after the service was seen silent, whatever the
// machine's cores.
TEST(ServerStopped, KestEndsWithinAboutTwiceTheTimeout)
{
    XrootdServer server;
    Process kest(kestCommand({"--timeout", "5", "--jobs", "2", server.url() + "/"}));
    const pid_t probe = startedProbe(kest, "kestcut", 30s);
    ASSERT_NE(probe, 0) << "kest never started kestcut";
    kill(server.pid(), SIGSTOP);
    auto stopped = std::chrono::steady_clock::now();
    Outcome o = kestOutcome(kest.wait(120s));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    kill(server.pid(), SIGCONT);

    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_LT(took, 2 * 5 + 5.0 * slowness) << "kest took " << took << " s after the server stopped:\n" << o.out << o.err;
    EXPECT_NE(o.out.find("service fault: the service stopped answering"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("the service stopped answering"), std::string::npos) << o.err;
}

// ---- Something that is no XRootD server on the port -------------------------------------

// A loopback port whose listener answers every connection in one way, until it goes.
class FakeEndpoint {
public:
    enum class Answer { RandomBytes, Http, Silence };

    explicit FakeEndpoint(Answer answer) : answer_(answer)
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listener_, 16) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeEndpoint()
    {
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
        for (int fd : held_) close(fd);
    }
    int port() const { return port_; }

private:
    void serve()
    {
        for (int fd; (fd = accept(listener_, nullptr, nullptr)) >= 0;) {
            if (answer_ == Answer::Silence) { // reads, answers nothing, keeps it open
                held_.push_back(fd);
                continue;
            }
            std::string reply = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            if (answer_ == Answer::RandomBytes)
                for (char &c : reply.assign(64, '\0')) c = static_cast<char>(std::rand());
            ssize_t sent = send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            (void)sent;
            close(fd);
        }
    }

    Answer answer_;
    int listener_ = -1, port_ = 0;
    std::thread thread_;
    std::vector<int> held_;
};

class NotXrootd : public ::testing::TestWithParam<FakeEndpoint::Answer> {};

TEST_P(NotXrootd, IsRefusedBeforeTheClientLibraryGoesThere)
{
    FakeEndpoint endpoint(GetParam());
    TempDir tmp("kest-not-xrootd");
    Command cmd = kestCommand({"root://127.0.0.1:" + std::to_string(endpoint.port()) + "//kest/"});
    cmd.env = environmentWith({"TMPDIR=" + tmp.path()});
    auto started = std::chrono::steady_clock::now();
    Outcome o = kestOutcome(kest::run(cmd, 30s));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_NE(o.err.find("does not speak the XRootD protocol"), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_LT(took, 10.0 * slowness);
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "no temporary folder is left";
}

INSTANTIATE_TEST_SUITE_P(Answers, NotXrootd,
                         ::testing::Values(FakeEndpoint::Answer::RandomBytes, FakeEndpoint::Answer::Http,
                                           FakeEndpoint::Answer::Silence),
                         [](const auto &info) {
                             switch (info.param) {
                             case FakeEndpoint::Answer::RandomBytes: return std::string("RandomBytes");
                             case FakeEndpoint::Answer::Http: return std::string("Http");
                             case FakeEndpoint::Answer::Silence: return std::string("Silence");
                             }
                             return std::string("Unknown");
                         });

// ---- The server is restarted between cases -------------------------------------------

TEST(ServerRestarted, TheCasesAfterTheRestartRunAndPass)
{
    XrootdServer server;
    Process kest(kestCommand({"--jobs", "1", server.url() + "/"}));
    // Hold the first kestpatch case's probe, restart the server under it, let it go on.
    const pid_t probe = startedProbe(kest, "kestpatch", 60s);
    ASSERT_NE(probe, 0) << "kest never started kestpatch";
    whileHeld(probe, [&] { server.restart(); });
    Outcome o = kestOutcome(kest.wait(120s));

    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    std::map<std::string, std::string> verdicts = liveVerdicts(o.out);
    ASSERT_EQ(verdicts.size(), suiteCases().size()) << o.out;
    // The one case whose probe was held across the restart may have lost its connection;
    // every other case, before and after, passes.
    for (const Case &c : suiteCases()) {
        if (c.name == "kestpatch-10000-bytes") continue;
        EXPECT_NE(verdicts[c.name], "FAIL") << c.name << " failed after the restart:\n" << o.out;
    }
    EXPECT_EQ(listDirectory(server.dataDir()), std::vector<std::string>{}) << "kest removes its files after a restart too";
}

// ---- A service that answers but refuses to write ---------------------------------------

enum class Refusal { ReadOnlyExport, UnwritableDirectory };

// A server and a directory in it where nothing may be written, holding one file of
// 10000 bytes that may only be read.
class RefusingService {
public:
    explicit RefusingService(Refusal how)
    {
        ServerOptions options;
        options.readOnly = how == Refusal::ReadOnlyExport;
        server = std::make_unique<XrootdServer>(options);
        std::string dir = server->dataDir();
        if (how == Refusal::UnwritableDirectory) {
            // Owned by root when we are root (the server runs as another user), by us
            // otherwise; either way the server may not write in it.
            dir += "/locked";
            fs::create_directory(dir);
            chmod(dir.c_str(), 0555);
            path = "/locked/";
        }
        placeFile(dir + "/existing", preparedBytes(10000), 0444);
    }
    std::string url(const std::string &name) const { return server->url() + "/" + path + name; }
    std::string local(const std::string &name) const { return server->dataDir() + path + name; }
    std::vector<std::string> names() const { return listDirectory(server->dataDir() + path); }

    std::unique_ptr<XrootdServer> server;
    std::string path = "/";
};

// Each probe on the file that is there, and each that creates its file on a new one too:
// a probe that only reads works as on any service, one that writes fails at its open.
struct RefusedProbe {
    std::string probe;
    bool existing; // on the file that is there, or on a new one
};

std::vector<RefusedProbe> refusedProbes()
{
    std::vector<RefusedProbe> rows;
    for (const ProbeInfo &p : probeTable()) {
        rows.push_back({p.name, true});
        if (p.opens == ProbeInfo::Opens::createTruncate) rows.push_back({p.name, false});
    }
    return rows;
}

class Refused : public ::testing::TestWithParam<std::tuple<Refusal, RefusedProbe>> {};

TEST_P(Refused, ReadsWorkWritesFailCleanlyAndNothingChanges)
{
    const auto &[how, row] = GetParam();
    RefusingService service(how);
    std::string name = row.existing ? "existing" : "new-file";
    const ProbeInfo &probe = *findProbe(row.probe);
    ProbeRun run = runProbe(row.probe, {service.url(name)});

    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    if (probe.writes()) {
        EXPECT_EQ(run.outcome.status, ProbeInfo::openFailureStatus);
        EXPECT_EQ(run.outcome.err, probe.openFailureMessage(service.url(name)));
        EXPECT_EQ(run.sequence(), std::vector<std::string>{probe.firstCall});
    } else {
        EXPECT_EQ(run.outcome.status, probe.runEnd.value);
        EXPECT_EQ(run.outcome.err, probe.runMessage(10000));
    }
    EXPECT_TRUE(sameBytes(preparedBytes(10000), slurp(service.local("existing"))));
    EXPECT_EQ(service.names(), std::vector<std::string>{"existing"}) << "no file may be created";
}

INSTANTIATE_TEST_SUITE_P(
    Services, Refused,
    ::testing::Combine(::testing::Values(Refusal::ReadOnlyExport, Refusal::UnwritableDirectory),
                       ::testing::ValuesIn(refusedProbes())),
    [](const auto &info) {
        const RefusedProbe &row = std::get<1>(info.param);
        return std::string(std::get<0>(info.param) == Refusal::ReadOnlyExport ? "ReadOnly" : "Unwritable") + "_" +
               row.probe + (row.existing ? "_existing" : "_new");
    });

class RefusedKest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedKest, ReportsEachWritingCaseAsFailedWithTheReason)
{
    RefusingService service(GetParam());
    Outcome o = runKest({"--jobs", "2", service.url("")}, {}, 120s);

    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.err.find("(the cases that write will fail)"), std::string::npos) << o.err;
    std::map<std::string, std::string> verdicts = liveVerdicts(o.out);
    for (const char *failed : {"kestcut-new-file", "kestpare-new-file", "kestgrow-new-file", "kesthead-5000-bytes"})
        EXPECT_EQ(verdicts[failed], "FAIL") << failed << "\n" << o.out;
    for (const char *passed : {"kesthead-missing", "kestpatch-missing", "kesthead-usage"})
        EXPECT_EQ(verdicts[passed], "PASS") << passed << "\n" << o.out;
    EXPECT_NE(o.out.find("ended with status 255, expected status 0"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("the file could not be prepared: cannot create"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("service fault"), std::string::npos) << "the service answered every request:\n" << o.out;
    EXPECT_EQ(service.names(), std::vector<std::string>{"existing"});
}

INSTANTIATE_TEST_SUITE_P(Services, RefusedKest, ::testing::Values(Refusal::ReadOnlyExport, Refusal::UnwritableDirectory),
                         [](const auto &info) {
                             return info.param == Refusal::ReadOnlyExport ? "ReadOnly" : "Unwritable";
                         });

// ---- The server's storage fills up during kestcut ------------------------------------

// A 4 MB tmpfs mounted over a server's export, owned by the server's user; unmounted
// when the test ends.
class SmallDisk {
public:
    explicit SmallDisk(const std::string &dir) : dir_(dir)
    {
        struct stat st{};
        stat(dir.c_str(), &st);
        std::string options = "size=4m,mode=0700,uid=" + std::to_string(st.st_uid) + ",gid=" + std::to_string(st.st_gid);
        mounted_ = mount("kest-small-disk", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string &error() const { return error_; }

private:
    std::string dir_, error_;
    bool mounted_ = false;
};

TEST(StorageFull, KestcutEndsAndKestReportsTheShortFile)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs as the server's storage needs root; run as root to test a full disk";
    XrootdServer server;
    SmallDisk disk(server.dataDir());
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.error() << "); a full disk is not tested";

    ProbeOptions options;
    options.limit = 45s;
    ProbeRun run = runProbe("kestcut", {server.url() + "/kest-full"}, options);
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 0) << "the writes' results are not the probe's to examine";
    ASSERT_EQ(run.sequence(), (std::vector<std::string>{"Open", "Pwrite", "Ftruncate", "Pwrite"}));
    EXPECT_LT(run.probeCalls()[1].num("result"), 0) << "a write that does not fit must not report success";
    removeRemote(server.url() + "/kest-full");

    Outcome o = runKest({"--only", "kestcut,kesthead", "--jobs", "1", server.url() + "/"}, {}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    std::map<std::string, std::string> verdicts = liveVerdicts(o.out);
    EXPECT_EQ(verdicts["kestcut-new-file"], "FAIL") << o.out;
    EXPECT_EQ(verdicts["kesthead-5000-bytes"], "PASS") << "small files still fit:\n" << o.out;
    EXPECT_NE(o.out.find("kestcut-new-file"), std::string::npos);
    EXPECT_TRUE(std::regex_search(o.out, std::regex("file: (first difference|size: expected 10001024 bytes)"))) << o.out;
}

// The writer killed with its file open: its write had returned, so what the service keeps
// is a note only when it is exactly what was written, or nothing (an empty file); gone, or
// kept with bytes altered or cut short, is a failure. A service that garbles writes
// silently is the tracer's doing (KEST_FAULTS), persist-on-close removes the file.
struct Kept {
    const char *name;
    std::vector<std::string> args; // beside --only kestkill-abandoned
    const char *faults;            // KEST_FAULTS for the probe
    const char *verdict;
    const char *says;
};

class AbandonedFile : public ::testing::TestWithParam<Kept> {};

TEST_P(AbandonedFile, IsANoteOnlyWhenKeptAsWrittenOrEmpty)
{
    std::vector<std::string> args = {"--only", "kestkill-abandoned"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    Outcome o = runKest(args, {std::string("KEST_FAULTS=") + GetParam().faults}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, std::string(GetParam().verdict) == "FAIL" ? 1 : 0) << o.out << o.err;
    EXPECT_EQ(liveVerdicts(o.out)["kestkill-abandoned"], GetParam().verdict) << o.out;
    EXPECT_NE(o.out.find(GetParam().says), std::string::npos) << o.out;
}

INSTANTIATE_TEST_SUITE_P(
    WhatTheServiceKept, AbandonedFile,
    ::testing::Values(
        Kept{"Whole", {}, "", "NOTE", "abandoned file: 1024 bytes, as written; "},
        Kept{"NothingWritten", {}, "Pwrite=0", "NOTE", "abandoned file: 0 bytes, size: expected 1024 bytes, seen 0"},
        Kept{"AlteredByte", {}, "Pwrite=flip", "FAIL",
             "reason:           abandoned file: 1024 bytes, first difference at byte 512: expected 0, seen 255; "
             "expected the 1024 bytes written, or none of them"},
        Kept{"FirstHalf", {}, "Pwrite=half", "FAIL",
             "reason:           abandoned file: 512 bytes, size: expected 1024 bytes, seen 512"},
        Kept{"Removed", {"--config", "posc", "--strict"}, "", "FAIL",
             "reason:           the file does not exist, expected 1024 bytes"},
        Kept{"RemovedAsPersistOnCloseDoes", {"--config", "posc"}, "", "XFAIL",
             "XFAIL kestkill-abandoned: persist-on-close removes a file whose writer died"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kest::test
