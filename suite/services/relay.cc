// The relay: one thread that polls every connection's two sockets. What a client sends is
// read as the protocol frames it, a 20-byte greeting first, then requests, each a 24-byte
// header (its code at bytes 2-3, the length of its data at 20-23) and its data; what the
// server sends is passed on as it comes.
#include "services/relay.hh"

#include "tools/threads.hh"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t greeting = 20, header = 24;
constexpr std::size_t chunk = 256 << 10;
// How much may wait to be written to one side before the relay stops reading the other.
constexpr std::size_t backlog = 4 << 20;
// How long a cut after the whole request waits for the server's answer, which it drops:
// the server has done what it asked once its answer comes.
constexpr std::chrono::seconds answerWait{5};

// The protocol's request codes (XProtocol.hh).
enum : std::uint16_t {
    kClose = 3003, kOpen = 3010, kRead = 3013, kSync = 3016, kStat = 3017, kWrite = 3019,
    kStatx = 3022, kReadv = 3025, kPgwrite = 3026, kTruncate = 3028, kPgread = 3030, kWritev = 3031,
};

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Closes `fd` so that its peer gets a reset, not an end of stream.
void reset(int &fd)
{
    if (fd < 0) return;
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(fd);
    fd = -1;
}

void closeFd(int &fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

bool isRequest(std::uint16_t code, Request request)
{
    switch (request) {
    case Request::Open: return code == kOpen;
    case Request::Read: return code == kRead || code == kPgread || code == kReadv;
    case Request::Write: return code == kWrite || code == kPgwrite || code == kWritev;
    case Request::Sync: return code == kSync;
    case Request::Truncate: return code == kTruncate;
    case Request::Close: return code == kClose;
    case Request::Stat: return code == kStat || code == kStatx;
    }
    return false;
}

struct Relay::Connection {
    int client = -1, server = -1;
    std::string toServer, toClient;
    // Where the client's stream is: the greeting's bytes left, the header read so far,
    // the bytes of the current request's data left.
    std::size_t greetingLeft = greeting;
    std::string head;
    std::uint64_t dataLeft = 0;
    std::uint64_t queued = 0, sent = 0; // bytes of the client's stream taken, and written to the server
    // The fault met on this connection: done once `sent` reaches `mark`.
    std::optional<Armed> fault;
    std::uint64_t mark = 0;
    bool reached = false;               // the bytes it waits for reached the server
    Clock::time_point until;            // of the wait for an answer, or of a hold
    bool clientDone = false, serverDone = false;

    bool open() const { return client >= 0 || server >= 0; }
    // Whether what its fault waits for reached the server: from then on, what the server
    // sends is the answer a cut drops, or that a hold keeps back.
    bool atMark() const { return fault && sent >= mark; }
    void cut()
    {
        reset(client);
        reset(server);
    }
};

Relay::Relay(std::string target) : target_(std::move(target)), buffer_(chunk)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr *>(&at), &size) != 0) {
        const std::string why = std::strerror(errno);
        closeFd(listener_);
        throw std::runtime_error("cannot start kest's relay on loopback: " + why);
    }
    port_ = ntohs(at.sin_port);
    setNonBlocking(listener_);
    thread_ = startThread([this] { loop(); });
}

Relay::~Relay()
{
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto &c : connections_) c->cut();
    closeFd(listener_);
}

std::string Relay::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string relayedUrl(const Relay &relay) { return "root://" + relay.address() + "//"; }

void Relay::cutAt(Request request, std::optional<std::uint64_t> dataBytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = {true, true, request, dataBytes, std::chrono::seconds(0)};
    fired_ = false;
}

void Relay::stallAt(Request request, std::chrono::seconds hold)
{
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = {true, false, request, std::nullopt, hold};
    fired_ = false;
}

bool Relay::heal()
{
    std::unique_lock<std::mutex> lock(mutex_);
    armed_.any = false;
    while (holding_) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        lock.lock();
    }
    return fired_;
}

void Relay::accept()
{
    for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) return;
        auto c = std::make_unique<Connection>();
        c->client = client;
        const std::size_t colon = target_.rfind(':');
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(target_.substr(colon + 1))));
        ::inet_pton(AF_INET, target_.substr(0, colon).c_str(), &to.sin_addr);
        c->server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A server on loopback answers a connect at once, or refuses it: the client sees
        // the refusal as a reset.
        if (c->server < 0 || ::connect(c->server, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
            c->cut();
            continue;
        }
        const int on = 1;
        ::setsockopt(c->server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(c->client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        setNonBlocking(c->server);
        connections_.push_back(std::move(c));
    }
}

void Relay::fromClient(Connection &c)
{
    char *buffer = buffer_.data();
    const ssize_t n = ::read(c.client, buffer, buffer_.size());
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        // The client left (a reset reaches the server as one); what it sent before goes on.
        if (n < 0) c.cut();
        else c.clientDone = true;
        return;
    }
    if (n < 0) return;
    std::size_t at = 0;
    const std::size_t got = static_cast<std::size_t>(n);
    while (at < got) {
        std::size_t take = 0;
        if (c.greetingLeft > 0) {
            take = std::min(c.greetingLeft, got - at);
            c.greetingLeft -= take;
        } else if (c.dataLeft > 0) {
            take = static_cast<std::size_t>(std::min<std::uint64_t>(c.dataLeft, got - at));
            c.dataLeft -= take;
        } else {
            take = std::min(header - c.head.size(), got - at);
            c.head.append(buffer + at, take);
            if (c.head.size() == header) {
                const auto *h = reinterpret_cast<const unsigned char *>(c.head.data());
                const std::uint16_t code = static_cast<std::uint16_t>(h[2] << 8 | h[3]);
                c.dataLeft = static_cast<std::uint64_t>(h[20]) << 24 | h[21] << 16 | h[22] << 8 | h[23];
                c.head.clear();
                std::lock_guard<std::mutex> lock(mutex_);
                if (!c.fault && armed_.any && isRequest(code, armed_.request)) {
                    c.fault = armed_;
                    armed_.any = false;
                    fired_ = true;
                    const std::uint64_t through =
                        c.fault->dataBytes ? std::min(*c.fault->dataBytes, c.dataLeft) : c.dataLeft;
                    c.mark = c.queued + take + through;
                }
            }
        }
        c.toServer.append(buffer + at, take);
        c.queued += take;
        at += take;
        if (c.fault && c.fault->cut && c.queued >= c.mark) {
            // Nothing past the cut reaches the server.
            c.toServer.resize(c.toServer.size() - static_cast<std::size_t>(c.queued - c.mark));
            c.queued = c.mark;
            return;
        }
    }
}

void Relay::fromServer(Connection &c)
{
    const ssize_t n = ::read(c.server, buffer_.data(), buffer_.size());
    if (n == 0) c.serverDone = true;
    else if (n < 0 && errno != EAGAIN && errno != EINTR) c.cut(); // a reset reaches the client as one
    else if (n > 0) c.toClient.append(buffer_.data(), static_cast<std::size_t>(n));
}

void Relay::act(Connection &c, Clock::time_point now)
{
    if (!c.fault || c.sent < c.mark) return;
    const Armed &f = *c.fault;
    if (!c.reached) {
        c.reached = true;
        if (f.cut && f.dataBytes) {
            c.cut();
            return;
        }
        c.until = now + (f.cut ? std::chrono::seconds(answerWait) : f.hold);
        if (!f.cut) {
            std::lock_guard<std::mutex> lock(mutex_);
            holding_ = true;
        }
        return;
    }
    if (f.cut) {
        if (now >= c.until) c.cut();
        return; // an answer that comes is met in the loop
    }
    if (now >= c.until) {
        c.fault.reset();
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = false;
    }
}

void Relay::loop()
{
    std::vector<pollfd> polled;
    std::vector<Connection *> of;
    while (!stop_) {
        polled.assign(1, pollfd{listener_, POLLIN, 0});
        of.assign(1, nullptr);
        const auto now = Clock::now();
        for (auto &held : connections_) {
            Connection &c = *held;
            act(c, now);
            if (c.client >= 0) {
                short events = 0;
                const bool cutHere = c.fault && c.fault->cut && c.queued >= c.mark; // nothing more goes
                if (!c.clientDone && c.toServer.size() < backlog && !cutHere) events |= POLLIN;
                if (!c.toClient.empty()) events |= POLLOUT;
                polled.push_back({c.client, events, 0});
                of.push_back(&c);
            }
            if (c.server >= 0) {
                short events = 0;
                const bool holding = c.atMark() && !c.fault->cut;
                if (!c.serverDone && !holding && c.toClient.size() < backlog) events |= POLLIN;
                if (!c.toServer.empty()) events |= POLLOUT;
                polled.push_back({c.server, events, 0});
                of.push_back(&c);
            }
        }
        if (::poll(polled.data(), polled.size(), 20) < 0 && errno != EINTR) break;
        if (polled[0].revents & POLLIN) accept();
        for (std::size_t i = 1; i < polled.size(); ++i) {
            Connection &c = *of[i];
            const short r = polled[i].revents;
            if (!r) continue;
            const bool isClient = polled[i].fd == c.client;
            if (isClient && c.client >= 0) {
                if (r & POLLOUT) {
                    const ssize_t n = ::write(c.client, c.toClient.data(), c.toClient.size());
                    if (n > 0) c.toClient.erase(0, static_cast<std::size_t>(n));
                    else if (n < 0 && errno != EAGAIN && errno != EINTR) c.cut();
                }
                if (c.client >= 0 && (r & (POLLIN | POLLHUP | POLLERR))) fromClient(c);
            } else if (!isClient && c.server >= 0) {
                if (r & POLLOUT) {
                    const ssize_t n = ::write(c.server, c.toServer.data(), c.toServer.size());
                    if (n > 0) {
                        c.toServer.erase(0, static_cast<std::size_t>(n));
                        c.sent += static_cast<std::uint64_t>(n);
                    } else if (n < 0 && errno != EAGAIN && errno != EINTR) c.cut();
                }
                if (c.server >= 0 && (r & (POLLIN | POLLHUP | POLLERR))) {
                    if (!c.atMark()) fromServer(c);
                    else if (c.fault->cut) c.cut(); // its answer: dropped with the connection
                }
            }
        }
        // A side that ended closes the other once what it sent is passed on.
        for (auto &held : connections_) {
            Connection &c = *held;
            if (c.clientDone && c.toServer.empty() && !c.fault) {
                closeFd(c.client);
                closeFd(c.server);
            }
            if (c.serverDone && c.toClient.empty()) {
                closeFd(c.client);
                closeFd(c.server);
            }
        }
        for (auto it = connections_.begin(); it != connections_.end();)
            if ((*it)->open()) ++it;
            else {
                if ((*it)->fault && !(*it)->fault->cut) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    holding_ = false;
                }
                it = connections_.erase(it);
            }
    }
}

} // namespace kest
