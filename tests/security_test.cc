// What kest promises about safety: its servers run as no one privileged, accept only
// this host, keep their folders private and leave none behind; a password or token in a
// URL never reaches any output; and a file kest writes never goes through a link someone
// planted at its name.
#include "services/daemon.hh"
#include "harness.hh"
#include "services/service.hh"
#include "services/xrootd_server.hh"
#include "services/xrootd_cluster.hh"
#include "tools/text.hh"
#include "tools/url.hh"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace kest::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real, effective, saved and file-system user ids of a process.
std::vector<uid_t> userIds(pid_t pid)
{
    std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream ids(line.substr(4));
            std::vector<uid_t> all;
            for (uid_t id; ids >> id;) all.push_back(id);
            return all;
        }
    return {};
}

uid_t expectedServerUid() { return geteuid() == 0 ? serverUser("nobody").uid : geteuid(); }

// ---- Servers: who runs them and where they keep their files ----------------------------

class EmbeddedServers : public ::testing::TestWithParam<bool> {};

TEST_P(EmbeddedServers, RunAsAnUnprivilegedUserInPrivateFoldersThatAreRemoved)
{
    const bool cluster = GetParam();
    TempDir tmp("kest-private-test");
    chmod(tmp.path().c_str(), 0711); // the server user must pass through it, as through /tmp
    Command cmd;
    cmd.program = kestProgram();
    cmd.args = {"kest", "--only", "kestcut,kestkill"};
    if (cluster) cmd.args.push_back("--cluster");
    cmd.env = environmentWith({"TMPDIR=" + tmp.path()});
    Process kest(cmd);

    const std::size_t daemons = cluster ? 6 : 1;
    std::vector<pid_t> servers;
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        servers = childrenOf(kest.pid(), "xrootd");
        for (pid_t p : childrenOf(kest.pid(), "cmsd")) servers.push_back(p);
        if (servers.size() == daemons || kest.ended()) break;
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(servers.size(), daemons) << "kest's servers were not seen running";
    for (pid_t p : servers) {
        std::vector<uid_t> ids = userIds(p);
        ASSERT_EQ(ids.size(), 4u) << "no user ids for process " << p;
        for (uid_t id : ids) EXPECT_EQ(id, expectedServerUid()) << "server process " << p;
        if (geteuid() == 0) {
            for (uid_t id : ids) EXPECT_NE(id, 0u) << "a server runs as root";
        }
    }
    // Every folder kest made is its own or the server user's alone.
    std::vector<std::string> folders = listDirectory(tmp.path());
    EXPECT_FALSE(folders.empty());
    for (const std::string &name : folders) {
        struct stat st{};
        ASSERT_EQ(lstat((tmp.path() + "/" + name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << name << " may be read by others";
        EXPECT_TRUE(st.st_uid == geteuid() || st.st_uid == expectedServerUid()) << name << " belongs to uid " << st.st_uid;
    }

    Outcome o = kestOutcome(kest.wait(120s));
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(listDirectory(tmp.path()), std::vector<std::string>{}) << "kest leaves no temporary folder behind";
}

INSTANTIATE_TEST_SUITE_P(Kinds, EmbeddedServers, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Cluster" : "SingleServer"; });

// ---- Servers: only this host may connect ------------------------------------------------

// A network namespace joined to this host by a veth pair: a second host at 10.213.N.2
// that reaches this one at 10.213.N.1. Removed (with both ends of the pair) when done.
class OtherHost {
public:
    OtherHost()
    {
        const std::string id = std::to_string(getpid() % 100000);
        name_ = "kest-test-" + id;
        std::string subnet = "10.213." + std::to_string(getpid() % 250) + ".";
        hostAddress_ = subnet + "1";
        const std::string here = "kv" + id + "h", there = "kv" + id + "n";
        ip_ = findInPath("ip");
        if (ip_.empty()) {
            error_ = "the ip program (iproute2) is missing";
            return;
        }
        run({"netns", "add", name_}) && (made_ = true) && run({"link", "add", here, "type", "veth", "peer", "name", there}) &&
            run({"link", "set", there, "netns", name_}) && run({"addr", "add", hostAddress_ + "/30", "dev", here}) &&
            run({"link", "set", here, "up"}) && run({"netns", "exec", name_, "ip", "addr", "add", subnet + "2/30", "dev", there}) &&
            run({"netns", "exec", name_, "ip", "link", "set", there, "up"}) && (ready_ = true);
    }
    ~OtherHost()
    {
        if (made_) run({"netns", "del", name_}); // takes the pair with it
    }
    bool ready() const { return ready_; }
    const std::string &error() const { return error_; }
    const std::string &hostAddress() const { return hostAddress_; }

    // Runs a program inside the namespace.
    Outcome exec(const std::vector<std::string> &argv, std::chrono::milliseconds limit) const
    {
        Command cmd;
        cmd.program = ip_;
        cmd.args = {"ip", "netns", "exec", name_};
        cmd.args.insert(cmd.args.end(), argv.begin(), argv.end());
        cmd.env = environmentWith(clientTimeoutEnvironment());
        return kest::run(cmd, limit);
    }

private:
    bool run(const std::vector<std::string> &args)
    {
        Command cmd;
        cmd.program = ip_;
        cmd.args = {"ip"};
        cmd.args.insert(cmd.args.end(), args.begin(), args.end());
        cmd.env = environmentWith({});
        Outcome o = kest::run(cmd, 10s);
        if (o.end == Outcome::End::Exited && o.status == 0) return true;
        if (error_.empty()) error_ = "ip " + args[0] + " " + args[1] + ": " + o.err;
        return false;
    }

    std::string ip_, name_, hostAddress_, error_;
    bool made_ = false, ready_ = false;
};

// From the other host: the port is reachable (a plain TCP connection is accepted), yet
// a probe is refused; from this host the same probe reads the file.
void expectOnlyThisHost(const OtherHost &other, const std::string &serverUrl, const std::string &what)
{
    const std::string port = splitUrl(serverUrl).port.value();
    std::string file = "/kest-netns-" + std::to_string(getpid());
    writeRemote(serverUrl + "/" + file, std::string(5000, 'k'));

    Outcome tcp = other.exec({findInPath("python3"), "-c",
                              "import socket,sys; socket.create_connection((sys.argv[1], int(sys.argv[2])), 5).close()",
                              other.hostAddress(), port},
                             20s);
    EXPECT_TRUE(tcp.end == Outcome::End::Exited && tcp.status == 0)
        << what << ": the other host cannot even reach the port, so the test shows nothing: " << describe(tcp);

    Outcome refused = other.exec({std::string(KEST_BIN_DIR) + "/kesthead",
                                  "root://" + other.hostAddress() + ":" + port + "/" + file},
                                 60s);
    ASSERT_EQ(refused.end, Outcome::End::Exited) << what << ": " << describe(refused);
    EXPECT_EQ(refused.status, 255) << what << " served another host";

    ProbeRun local = runProbe("kesthead", {serverUrl + "/" + file});
    EXPECT_EQ(local.outcome.status, 0) << what << ": " << describe(local.outcome);
    removeRemote(serverUrl + "/" + file);
}

TEST(OnlyThisHost, AnotherHostIsRefusedBySingleServerAndCluster)
{
    if (geteuid() != 0) GTEST_SKIP() << "a second host in a network namespace needs root; run as root to test it";
    OtherHost other;
    if (!other.ready()) GTEST_SKIP() << "cannot make a network namespace here (" << other.error() << ")";

    XrootdServer server;
    expectOnlyThisHost(other, server.url(), "the single server");
    XrootdCluster cluster;
    expectOnlyThisHost(other, cluster.url(), "the cluster's manager");
    std::vector<std::string> dataServers = cluster.dataServerUrls();
    for (std::size_t i = 0; i < dataServers.size(); ++i)
        expectOnlyThisHost(other, dataServers[i], "data server ds" + std::to_string(i + 1));
}

// What 127.0.0.1:port answers to `message` sent from the loopback address `source`:
// the bytes read until the server closes, 16 of them (an XRootD answer), or `limit` passes.
std::string answerFrom(const char *source, int port, const std::string &message, std::chrono::milliseconds limit)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(static_cast<uint16_t>(port));
    std::string answer;
    if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0 &&
        connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 &&
        send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size())) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        char buf[16];
        for (auto now = std::chrono::steady_clock::now(); now < deadline && answer.size() < sizeof buf;
             now = std::chrono::steady_clock::now()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count())) != 1)
                break;
            ssize_t n = recv(fd, buf, sizeof buf - answer.size(), 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return answer;
}

// The opening of the XRootD protocol (ClientInitHandShake: 0, 0, 0, 4, 2012) and a
// plain HTTP request: what an xrootd port and an HTTP door answer.
std::string xrootdGreeting()
{
    std::string bytes;
    for (uint32_t v : {0u, 0u, 0u, 4u, 2012u}) {
        uint32_t n = htonl(v);
        bytes.append(reinterpret_cast<const char *>(&n), 4);
    }
    return bytes;
}
const std::string httpRequest = "GET / HTTP/1.0\r\n\r\n";

// Every TCP port these processes listen on, found by their sockets' inodes.
std::set<int> listeningPorts(const std::vector<pid_t> &pids)
{
    std::set<std::string> inodes;
    for (pid_t pid : pids)
        for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
            std::error_code ec;
            std::string target = fs::read_symlink(fd.path(), ec).string();
            if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
        }
    std::set<int> ports;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, skip, inode;
            f >> slot >> local >> remote >> state;
            for (int i = 0; i < 5; ++i) f >> skip;
            f >> inode;
            if (state == "0A" && inodes.count(inode)) ports.insert(std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16));
        }
    }
    return ports;
}

// One row per service kest starts: each built-in configuration, and an operator's file
// that opens its server to every host and asks for an HTTP port of its own.
class FromAnotherAddress : public ::testing::TestWithParam<std::string> {};

TEST_P(FromAnotherAddress, EveryPortKestOpensAnswersOnlyThisHost)
{
    TempDir dir("kest-only-this-host");
    const int filePort = freeLoopbackPort();
    const std::string cfg = dir.path() + "/open.cfg";
    std::ofstream(cfg) << "xrd.allow host *\nxrd.protocol XrdHttp:" << filePort << " libXrdHttp.so\nall.export /\n";
    const bool fromFile = GetParam() == "ServerConfig";
    std::unique_ptr<Service> service = makeService({GetParam(), std::nullopt, fromFile ? cfg : ""});
    service->start();

    const std::set<int> ports = listeningPorts(service->daemons().pids);
    const int root = std::stoi(splitUrl(service->checkBaseUrl()).port.value()),
              probes = std::stoi(splitUrl(service->baseUrl()).port.value());
    ASSERT_TRUE(ports.count(root) && ports.count(probes)) << "the service's own ports are not seen listening";
    // Answered from this host: the test can tell an answer from none.
    EXPECT_EQ(answerFrom("127.0.0.1", root, xrootdGreeting(), 30s).size(), 16u) << service->description();
    if (service->baseUrl().rfind("http", 0) == 0) {
        EXPECT_EQ(answerFrom("127.0.0.1", probes, httpRequest, 30s).rfind("HTTP/1.", 0), 0u);
    } else {
        EXPECT_EQ(answerFrom("127.0.0.1", probes, xrootdGreeting(), 30s).size(), 16u) << service->description();
    }
    if (fromFile) {
        EXPECT_EQ(ports.count(filePort), 0u) << "the file's own HTTP port is open";
    }

    for (int port : ports)
        for (const std::string &message : {xrootdGreeting(), httpRequest})
            EXPECT_EQ(answerFrom("127.0.0.2", port, message, 3s), "")
                << "port " << port << " of " << service->description() << " answered 127.0.0.2";
    service->stop();
}

std::vector<std::string> everyService()
{
    std::vector<std::string> names;
    for (const ServiceKind &k : serviceKinds()) names.push_back(k.name);
    names.push_back("ServerConfig");
    return names;
}

INSTANTIATE_TEST_SUITE_P(Services, FromAnotherAddress, ::testing::ValuesIn(everyService()),
                         [](const auto &info) { return info.param; });

// ---- Secrets in URLs ---------------------------------------------------------------------

const char *secrets[] = {"Pa55wordSecret", "Authz70kenSecret", "Acce55TokenSecret"};

// The test server's directory for these tests, with a password and two tokens in it.
std::string secretUrl(const std::string &path)
{
    std::string url = testServer().url; // root://127.0.0.1:PORT/
    return "root://kestuser:Pa55wordSecret@" + url.substr(7) + path +
           "?authz=Authz70kenSecret&access_token=Acce55TokenSecret";
}

void expectNoSecret(const std::string &text, const std::string &where)
{
    for (const char *secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret << " shown in " << where << ":\n" << text;
}

// Probes that fail in the ways kest reports with their URLs: kesthead ends wrong,
// kestpatch writes wrong bytes, kestreverse hangs.
class SecretsWithWrongProbes : public ::testing::Test {
protected:
    void SetUp() override
    {
        linkWrongProbes(dir.path());
        makeRemoteDirectory(testServer().url + "/kest-secrets");
    }
    TempDir dir{"kest-secret-probes"};
    TempDir out{"kest-secret-out"};
};

TEST_F(SecretsWithWrongProbes, NoOutputModeShowsThem)
{
    const std::string url = secretUrl("/kest-secrets/");
    const std::string junit = out.path() + "/junit.xml", html = out.path() + "/report.html";
    const std::vector<std::vector<std::string>> modes = {
        {"--trace"}, {"--tap", "--trace"}, {"--json"}, {"--junit", junit, "--trace"}, {"--keep", "--json"},
        {"--html", html}, {"--nagios"}};
    for (const auto &mode : modes) {
        std::vector<std::string> args = {"--probes", dir.path(), "--timeout", "2",
                                         "--only", "kesthead-5000-bytes,kestpatch-10000-bytes,kestreverse,kestkill"};
        args.insert(args.end(), mode.begin(), mode.end());
        args.push_back(url);
        Outcome o = runKest(args, {}, 120s);
        std::string where = "kest " + mode[0];
        ASSERT_EQ(o.end, Outcome::End::Exited) << where << ": " << describe(o);
        EXPECT_EQ(o.status, mode[0] == "--nagios" ? 2 : 1) << where << "\n" << o.out << o.err;
        EXPECT_NE((o.out + o.err).find("REDACTED"), std::string::npos) << where << " shows no URL at all:\n" << o.out;
        expectNoSecret(o.out, where + " (standard output)");
        expectNoSecret(o.err, where + " (standard error)");
    }
    std::string xml = slurp(junit);
    EXPECT_NE(xml.find("<testsuite"), std::string::npos);
    expectNoSecret(xml, "the JUnit file");
    std::string page = slurp(html);
    EXPECT_NE(page.find("REDACTED"), std::string::npos);
    expectNoSecret(page, "the HTML report");
    for (const std::string &name : listRemoteDirectory(testServer().url + "/kest-secrets"))
        removeRemote(testServer().url + "/kest-secrets/" + name);
}

TEST(Secrets, NoErrorLineShowsThem)
{
    const std::string port = splitUrl(testServer().url).port.value();
    const std::vector<std::pair<std::string, std::string>> errors = {
        {"unreachable service", "root://kestuser:Pa55wordSecret@127.0.0.1:1//kest/?authz=Authz70kenSecret"},
        {"no host", "root://kestuser:Pa55wordSecret@:" + port + "//kest/?authz=Authz70kenSecret"},
        {"wrong scheme", "https://kestuser:Pa55wordSecret@127.0.0.1:" + port + "//kest/?authz=Authz70kenSecret"},
        {"control character", secretUrl("/kest\x01dir/")},
        {"port out of range", "root://kestuser:Pa55wordSecret@127.0.0.1:99999//kest/?authz=Authz70kenSecret"},
    };
    for (const auto &[what, url] : errors) {
        Outcome o = runKest({url}, {}, 30s);
        ASSERT_EQ(o.end, Outcome::End::Exited) << what << ": " << describe(o);
        EXPECT_EQ(o.status, 2) << what << ": " << o.err << o.out;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << what << ": " << o.err;
        expectNoSecret(o.out + o.err, what);
    }
}

// A URL given where kest expects another word (a targets line with its name and URL
// swapped, a URL after the wrong option) is quoted back without its secrets, on standard
// error and on a check's status line alike. "{url}" stands for a URL with secrets in it,
// "{file}" for a targets file whose line has them swapped.
TEST(Secrets, NoMessageQuotingAMisplacedUrlShowsThem)
{
    TempDir dir("kest-secret-words");
    const std::string url = secretUrl("/"), swapped = dir.path() + "/swapped.txt";
    std::ofstream(swapped) << url << " data01\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> uses = {
        {{"--targets", "{file}"}, "the name root://kestuser:REDACTED@"},
        {{"--nagios", "--targets", "{file}"}, "KEST UNKNOWN - "},
        {{"--targets", "{url}"}, "cannot read the targets file root://kestuser:REDACTED@"},
        {{"--config", "{url}"}, "no configuration named 'root://kestuser:REDACTED@"},
        {{"--only", "{url}"}, "no case or probe named 'root://kestuser:REDACTED@"},
        {{"--frobnicate={url}"}, "unknown option --frobnicate=root://kestuser:REDACTED@"},
        {{"--baseline", "{url}"}, "the baseline root://kestuser:REDACTED@"},
        {{"--probes", "{url}"}, "looked in root://kestuser:REDACTED@"},
        {{"--junit", "{url}"}, "cannot write the report to root://kestuser:REDACTED@"},
        {{"--server-config", "{url}"}, "the server configuration root://kestuser:REDACTED@"},
    };
    for (const auto &[use, says] : uses) {
        std::vector<std::string> args;
        for (const std::string &a : use) args.push_back(replaceAll(replaceAll(a, "{url}", url), "{file}", swapped));
        const std::string where = "kest " + use.front() + (use.size() > 1 ? " " + use[1] : "");
        Outcome o = runKest(args, {}, 30s);
        ASSERT_EQ(o.end, Outcome::End::Exited) << where << ": " << describe(o);
        EXPECT_EQ(o.status, use.front() == "--nagios" ? 3 : 2) << where << ": " << o.out << o.err;
        const std::string said = use.front() == "--nagios" ? o.out : o.err;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << where << ": " << said;
        EXPECT_NE(said.find(says), std::string::npos) << where << ": " << said;
        EXPECT_NE(said.find("REDACTED"), std::string::npos) << where << ": " << said;
        expectNoSecret(o.out + o.err, where);
    }
}

// A secret in the URL reaches the command lines of kest and its probes, which every
// local user can read: kest says so, once, without the secret.
TEST(Secrets, AUrlThatHoldsOneIsWarnedAboutOnce)
{
    Outcome o = runKest({"--only", "kesthead-0-bytes,kesthead-usage", secretUrl("/")}, {}, 60s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find("the URL holds a password or token"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("BEARER_TOKEN_FILE"), std::string::npos) << o.err;
    expectNoSecret(o.out + o.err, "the warning");

    Outcome plain = runKest({"--only", "kesthead-0-bytes", testServer().url + "/"}, {}, 60s);
    EXPECT_EQ(plain.err, "") << "no warning for a URL without a secret";
}

// The client library's own ways to a token reach the probes as they were set.
TEST_F(SecretsWithWrongProbes, BearerTokenVariablesReachTheProbesUntouched)
{
    Command cmd;
    cmd.program = kestProgram();
    cmd.args = {"kest", "--probes", dir.path(), "--timeout", "5", "--only", "kestreverse-20000-bytes",
                testServer().url + "/kest-secrets/"};
    cmd.env = environmentWith({"BEARER_TOKEN=kest-token-value", "BEARER_TOKEN_FILE=/kest/token file"});
    Process kest(cmd);
    std::vector<pid_t> probes;
    for (auto until = std::chrono::steady_clock::now() + 20s; probes.empty() && std::chrono::steady_clock::now() < until;) {
        probes = childrenOf(kest.pid(), "kestreverse");
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(probes.empty()) << "kest never started kestreverse";
    std::string environ = slurp("/proc/" + std::to_string(probes.front()) + "/environ");
    EXPECT_NE(environ.find(std::string("BEARER_TOKEN=kest-token-value") + '\0'), std::string::npos);
    EXPECT_NE(environ.find(std::string("BEARER_TOKEN_FILE=/kest/token file") + '\0'), std::string::npos);
    kest.wait(60s);
}

TEST(Secrets, TheProbesMessagesAndTheTraceDoNotShowThem)
{
    // kestreverse names the file in its message; the tracer records every path.
    ProbeRun run = runProbe("kestreverse", {secretUrl("/kest-secret-missing")});
    EXPECT_EQ(run.outcome.status, 255);
    EXPECT_NE(run.outcome.err.find("REDACTED"), std::string::npos) << run.outcome.err;
    expectNoSecret(run.outcome.err, "kestreverse's message");
    ASSERT_FALSE(run.probeCalls().empty());
    for (const Call &c : run.calls)
        for (const auto &[key, value] : c.fields) expectNoSecret(value, "the trace of " + c.name + " " + key);
}

// ---- Files kest writes: never through a link planted at the name ----------------------------

// In a folder others may write to, someone planted a link at each name kest is to write,
// pointing at a file of kest's user (here, the test's own, mode 0600): the reports and
// the reproducer each replace their link with a new file, and no target changes.
TEST(PlantedLinks, AreReplacedByEveryFileKestWritesAndNoTargetChanges)
{
    const std::vector<std::string> explore = {"explore", "--seed", "1", "--ops", "30"};
    // The same seed writes the same reproducers: a first run says which names to plant.
    TempDir first("kest-planted-first");
    std::vector<std::string> args = explore;
    args.insert(args.end(), {"--reproducers", first.path()});
    Outcome learn = runKest(args);
    ASSERT_EQ(learn.end, Outcome::End::Exited) << describe(learn);
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto &entry : fs::directory_iterator(first.path()))
        files.emplace_back(entry.path().filename().string(), "# kest explore reproducer: ");
    ASSERT_FALSE(files.empty()) << "seed 1 found nothing on plain: " << learn.out << learn.err;
    files.insert(files.end(), {{"kest.xml", "<?xml "}, {"kest.html", "<!DOCTYPE html>"}, {"kest.prom", "# HELP kest_"}});

    TempDir shared("kest-planted-links"), own("kest-planted-targets");
    for (const auto &[name, begins] : files) {
        const std::string target = own.path() + "/" + name;
        std::ofstream(target) << "the user's own " << name << "\n";
        chmod(target.c_str(), 0600);
        fs::create_symlink(target, shared.path() + "/" + name);
    }
    args = explore;
    args.insert(args.end(), {"--reproducers", shared.path(), "--junit", shared.path() + "/kest.xml", "--html",
                             shared.path() + "/kest.html", "--openmetrics", shared.path() + "/kest.prom"});
    Outcome o = runKest(args);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << "every kind found on plain is known: " << o.err;
    for (const auto &[name, begins] : files) {
        SCOPED_TRACE(name);
        const std::string target = own.path() + "/" + name, placed = shared.path() + "/" + name;
        EXPECT_EQ(slurp(target), "the user's own " + name + "\n");
        struct stat st{};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_EQ(lstat(placed.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was replaced by the file";
        EXPECT_EQ(slurp(placed).rfind(begins, 0), 0u) << slurp(placed).substr(0, 200);
    }
}

} // namespace
} // namespace kest::test
