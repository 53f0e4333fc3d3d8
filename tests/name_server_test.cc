// kest on a host whose name server does not answer: every program that links the XRootD
// libraries asks it for this host's own names as it starts. kest says so in one line, with
// what it costs and the lines of /etc/hosts that mend it, and those lines do mend it; the
// servers kest starts ask for no client's name.
#include "kest_end_to_end.hh"
#include "services/service.hh"
#include "tools/host_lookup.hh"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

namespace kest::test {
namespace {

using namespace std::chrono_literals;

// A name server that never answers: a UDP socket on port 53 of a loopback address of its
// own, which reads nothing. Its address() is "" when none could be had (port 53 needs root).
class SilentNameServer {
public:
    SilentNameServer()
    {
        std::mt19937 pick(std::random_device{}());
        for (int attempt = 0; attempt < 20 && address_.empty(); ++attempt) {
            const std::string ip = "127.53." + std::to_string(pick() % 250 + 1) + "." + std::to_string(pick() % 250 + 1);
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(53);
            if (fd >= 0 && inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) == 1 &&
                bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
                fd_ = fd;
                address_ = ip;
            } else {
                why_ = std::strerror(errno);
                if (fd >= 0) close(fd);
            }
        }
    }
    ~SilentNameServer()
    {
        if (fd_ >= 0) close(fd_);
    }
    SilentNameServer(const SilentNameServer &) = delete;
    SilentNameServer &operator=(const SilentNameServer &) = delete;
    const std::string &address() const { return address_; }
    const std::string &why() const { return why_; }

private:
    int fd_ = -1;
    std::string address_, why_;
};

// Runs `run` on a thread of its own in a mount namespace of its own, where each local file
// of `files` is bound over the system file it is paired with: the programs `run` starts
// see them, the rest of the test (and of the host) does not. Returns why the namespace
// could not be made, "" when `run` ran.
std::string withFilesOver(const std::vector<std::pair<std::string, std::string>> &files, const std::function<void()> &run)
{
    std::string why;
    std::thread([&] {
        if (unshare(CLONE_NEWNS) != 0) {
            why = std::string("cannot make a mount namespace: ") + std::strerror(errno);
            return;
        }
        // Nothing mounted here may reach the host's namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = std::string("cannot make the mounts private: ") + std::strerror(errno);
            return;
        }
        for (const auto &[file, over] : files)
            if (mount(file.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                why = "cannot bind " + file + " over " + over + ": " + std::strerror(errno);
                return;
            }
        run();
    }).join();
    return why;
}

// A kest run in that namespace, its standard error untouched.
Outcome kestWithFilesOver(const std::vector<std::pair<std::string, std::string>> &files,
                          const std::vector<std::string> &args, const std::vector<std::string> &env, std::string &why)
{
    Outcome o;
    why = withFilesOver(files, [&] {
        Command cmd;
        cmd.program = kestProgram();
        cmd.args = {"kest"};
        cmd.args.insert(cmd.args.end(), args.begin(), args.end());
        cmd.env = environmentWith(env);
        o = kest::run(cmd, std::chrono::seconds(120 * slowness));
    });
    return o;
}

TEST(SilentNameServer, KestSaysWhatItCostsAndHowToMendItAndTheMendWorks)
{
    const HostLookup thisHost = lookUpThisHost(std::chrono::milliseconds(0));
    if (thisHost.addresses.empty())
        GTEST_SKIP() << "this host has no address but loopback and link-local ones: the XRootD libraries ask the name "
                        "server for nothing that /etc/hosts does not answer";
    SilentNameServer silent;
    if (silent.address().empty())
        GTEST_SKIP() << "cannot listen on port 53 of a loopback address (" << silent.why() << "): run as root";

    TempDir dir("kest-silent-name-server");
    const std::string resolv = dir.path() + "/resolv.conf", hosts = dir.path() + "/hosts";
    std::ofstream(resolv) << "nameserver " << silent.address() << "\n";
    // This host's name, as Debian names it (without it xrootd does not start), but none of
    // its addresses.
    std::ofstream(hosts) << "127.0.0.1 localhost\n::1 localhost\n127.0.1.1 " << thisHost.host << "\n";
    const std::vector<std::pair<std::string, std::string>> files = {{resolv, "/etc/resolv.conf"},
                                                                    {hosts, "/etc/hosts"}};
    // Each look-up waits 2 s, longer than kest's bound of 1 s, and is asked once.
    const std::vector<std::string> env = {"RES_OPTIONS=timeout:2 attempts:1"};
    const std::vector<std::string> args = {"--only", "kesthead-0-bytes"};

    std::string why;
    Outcome o = kestWithFilesOver(files, args, env, why);
    if (!why.empty()) GTEST_SKIP() << why << ": run as root to make a name server that does not answer";
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << "the run passes, only slower:\n" << o.out << o.err;
    expectTotals(o.out, 1, 0);
    std::smatch m;
    const std::regex note(
        "kest: the name server did not answer within 1\\.0 s when asked for (the names? of this host's address(es)? "
        "[0-9a-f.:, and]+|the addresses of this host's name \"[^\"]+\"), which the XRootD libraries ask for as each "
        "program that uses them starts: kest took ([0-9]+\\.[0-9]) s to start, and each probe and server it starts "
        "waits as long; to mend it, add (\"[^\"]+\"(, \"[^\"]+\")*( and \"[^\"]+\")?) to /etc/hosts\n");
    ASSERT_TRUE(std::regex_match(o.err, m, note)) << "one line, and only it:\n" << o.err;
    EXPECT_GE(std::stod(m[3]), 2.0) << "kest itself waited for at least one look-up";

    // The lines it gives, added to /etc/hosts, answer every look-up: kest is silent.
    std::ofstream mend(hosts, std::ios::app);
    const std::string lines = m[4];
    const std::regex quotedLine("\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(lines.begin(), lines.end(), quotedLine); it != std::sregex_iterator(); ++it)
        mend << (*it)[1] << "\n";
    mend.close();
    o = kestWithFilesOver(files, args, env, why);
    ASSERT_EQ(why, "");
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.err, "") << "/etc/hosts now:\n" << slurp(hosts);
}

// The daemons of the servers kest starts each have xrd.network nodnr in their
// configuration and take it. The plain server's log then names each client by its
// address, where without it the daemon asks the resolver (and names it localhost). A
// cluster's daemons look up 127.0.0.1 as they find each other, and keep the name for the
// clients of that address as well (xrootd keeps the names it found for 3 hours).
struct StartedKind {
    const char *kind;
    bool namesClientsByAddress;
};

void PrintTo(const StartedKind &k, std::ostream *os) { *os << k.kind; }

class ServersKestStarts : public ::testing::TestWithParam<StartedKind> {};

TEST_P(ServersKestStarts, AskTheResolverForNoClientsName)
{
    std::unique_ptr<Service> service = makeService({GetParam().kind, std::nullopt, ""});
    service->start();
    EXPECT_FALSE(remoteSize(service->checkBaseUrl() + "kest-no-such-file").has_value());
    const std::regex login(R"(\S+\.\d+:\d+@(\S+) .*login)");
    const std::vector<Service::DaemonLog> logs = service->logs();
    ASSERT_FALSE(logs.empty());
    for (const Service::DaemonLog &log : logs) {
        const std::string text = slurp(log.path);
        EXPECT_NE(text.find("=====> xrd.network nodnr\n"), std::string::npos) << log.name << ":\n" << text;
        EXPECT_EQ(text.find("ignoring invalid net option"), std::string::npos) << log.name << ":\n" << text;
        if (!GetParam().namesClientsByAddress || log.path != service->daemons().log) continue;
        int logins = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), login); it != std::sregex_iterator(); ++it, ++logins)
            EXPECT_EQ((*it)[1], "127.0.0.1") << log.name << ": " << it->str();
        EXPECT_GT(logins, 0) << log.name << " logged no login:\n" << text;
    }
    service->stop();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ServersKestStarts,
                         ::testing::Values(StartedKind{"plain", true}, StartedKind{"cluster", false}),
                         [](const auto &info) { return std::string(info.param.kind); });

} // namespace
} // namespace kest::test
