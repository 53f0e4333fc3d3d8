#include "tools/host_lookup.hh"

#include "tools/text.hh"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

namespace kest {

namespace {

struct Address {
    std::string text;
    sockaddr_storage address;
    socklen_t length;
    int kind; // 1 private, 0 public: the libraries take one name of each kind at most
};

bool privateV4(const unsigned char *a)
{
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168) ||
           (a[0] == 169 && a[1] == 254) || a[0] == 127;
}

// The addresses of this host's interfaces that the libraries ask about: of interfaces up
// and running, not loopback ones, not link-local addresses; private or public as the
// libraries tell them (RFC 1918 and the like for IPv4; link-local, site-local and
// loopback for IPv6).
std::vector<Address> interfaceAddresses()
{
    std::vector<Address> found;
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0) return found;
    for (const ifaddrs *i = all; i; i = i->ifa_next) {
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_RUNNING) || (i->ifa_flags & IFF_LOOPBACK))
            continue;
        Address a{};
        char text[INET6_ADDRSTRLEN] = {};
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto *v4 = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
            const auto *bytes = reinterpret_cast<const unsigned char *>(&v4->sin_addr);
            if (bytes[0] == 169 && bytes[1] == 254) continue;
            a.kind = privateV4(bytes) ? 1 : 0;
            a.length = sizeof(sockaddr_in);
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr)) continue;
            a.kind = IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) ? privateV4(v6->sin6_addr.s6_addr + 12)
                     : IN6_IS_ADDR_SITELOCAL(&v6->sin6_addr) || IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) ? 1
                                                                                                      : 0;
            a.length = sizeof(sockaddr_in6);
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        std::memcpy(&a.address, i->ifa_addr, a.length);
        a.text = text;
        found.push_back(a);
    }
    freeifaddrs(all);
    return found;
}

// How far the look-ups have come, shared with their thread, which may outlive the wait.
struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t asking = 0;         // the address being looked up; past the last: the host's name
    bool named[2] = {false, false}; // a public (0) or private (1) address gave this host's name
    bool done = false;
};

// The libraries' look-ups, in their order: the name of each address until one of its kind
// gives this host's name with a domain ("vm.example.org" for the host "vm"); then, when
// none did, the addresses of the host's name.
void lookUp(const std::vector<Address> &addresses, const std::string &host, Progress &progress)
{
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const Address &a = addresses[i];
        {
            std::lock_guard<std::mutex> lock(progress.mutex);
            progress.asking = i;
            if (progress.named[a.kind]) continue;
        }
        char name[NI_MAXHOST];
        if (getnameinfo(reinterpret_cast<const sockaddr *>(&a.address), a.length, name, sizeof name, nullptr, 0, 0) == 0) {
            const char *dot = std::strchr(name, '.');
            if (dot && static_cast<std::size_t>(dot - name) == host.size() && host.compare(0, host.size(), name, host.size()) == 0) {
                std::lock_guard<std::mutex> lock(progress.mutex);
                progress.named[a.kind] = true;
            }
        }
    }
    bool named;
    {
        std::lock_guard<std::mutex> lock(progress.mutex);
        progress.asking = addresses.size();
        named = progress.named[0] || progress.named[1];
    }
    if (!named) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_flags = AI_V4MAPPED | AI_CANONNAME;
        addrinfo *found = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) freeaddrinfo(found);
    }
    {
        std::lock_guard<std::mutex> lock(progress.mutex);
        progress.done = true;
    }
    progress.changed.notify_all();
}

} // namespace

HostLookup lookUpThisHost(std::chrono::milliseconds limit)
{
    HostLookup result;
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return result; // the libraries ask nothing then either
    result.host = name;
    const std::vector<Address> addresses = interfaceAddresses();
    for (const Address &a : addresses) result.addresses.push_back(a.text);

    auto progress = std::make_shared<Progress>();
    try {
        std::thread([addresses, host = result.host, progress] { lookUp(addresses, host, *progress); }).detach();
    } catch (const std::system_error &) {
        return result; // without a thread nothing is known, and nothing is said
    }
    std::unique_lock<std::mutex> lock(progress->mutex);
    if (progress->changed.wait_for(lock, limit, [&] { return progress->done; })) return result;
    for (std::size_t i = progress->asking; i < addresses.size(); ++i)
        if (!progress->named[addresses[i].kind]) result.unanswered.push_back(addresses[i].text);
    result.hostUnanswered = !progress->named[0] && !progress->named[1];
    return result;
}

double secondsSinceStart()
{
    // The start is field 22 of /proc/self/stat, in clock ticks since boot; the fields
    // after the command name, which may hold anything but ends with ')', count from 3.
    std::ifstream in("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(end + 1));
    std::string skipped;
    for (int field = 3; field < 22; ++field) fields >> skipped;
    unsigned long long ticks = 0;
    timespec now{};
    const long hz = sysconf(_SC_CLK_TCK);
    if (!(fields >> ticks) || hz <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
    const double seconds = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 -
                           static_cast<double>(ticks) / static_cast<double>(hz);
    return seconds >= 0 ? seconds : -1;
}

std::string silentResolverNote(const HostLookup &lookup, std::chrono::milliseconds limit, double startSeconds)
{
    if (lookup.answered()) return "";
    // What was asked for, and the lines of /etc/hosts that answer it: every address with
    // the host's name, which also answers the look-up of the name; the name alone with an
    // address of the host, or Debian's address for a host's own name when it has none.
    std::string what;
    std::vector<std::string> lines;
    if (!lookup.unanswered.empty()) {
        what = std::string(lookup.unanswered.size() > 1 ? "the names of this host's addresses "
                                                        : "the name of this host's address ") +
               joined(lookup.unanswered);
        for (const std::string &a : lookup.unanswered) lines.push_back(quoted(a + " " + lookup.host));
    } else {
        what = "the addresses of this host's name " + quoted(lookup.host);
        lines.push_back(quoted((lookup.addresses.empty() ? "127.0.1.1" : lookup.addresses.front()) + " " + lookup.host));
    }
    const double bound = static_cast<double>(limit.count()) / 1000;
    const std::string cost =
        startSeconds >= bound
            ? "kest took " + fixed(startSeconds, 1) + " s to start, and each probe and server it starts waits as long"
            : "kest and each probe and server it starts wait more than " + fixed(bound, 1) + " s for them";
    return "the name server did not answer within " + fixed(bound, 1) + " s when asked for " + what +
           ", which the XRootD libraries ask for as each program that uses them starts: " + cost + "; to mend it, add " +
           joined(lines) + " to /etc/hosts";
}

} // namespace kest
