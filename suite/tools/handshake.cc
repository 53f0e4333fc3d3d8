/*
 * Probes an endpoint over a non-blocking socket. greetXrootdAt takes host and port out of a URL
 * and calls greetXrootd, which fixes one deadline and passes it to connectWithin, sendAll and
 * receive in turn; each polls only for the time left, so a slow step shortens the later ones. A
 * failed connection or an unexpected answer comes back as text in the Greeting, not as an
 * exception.
 */
#include "tools/handshake.hh"

#include <XProtocol/XProtocol.hh>
#include <XrdCl/XrdClURL.hh>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kest {

namespace {

using Clock = std::chrono::steady_clock;

int millisLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at 0 because poll takes a negative timeout as no limit, whereas 0 only checks what
    // is ready now.
    return left > 0 ? static_cast<int>(left) : 0;
}

// A connected socket to one of the host's addresses, or -1 with why in `problem`.
int connectWithin(const std::string &host, int port, Clock::time_point deadline, std::string &problem)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0) {
        problem = "cannot find the host: " + std::string(gai_strerror(rc));
        return -1;
    }
    int fd = -1;
    for (addrinfo *a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // Stands when poll does not report the socket before the deadline; otherwise SO_ERROR
            // replaces it with the connection's result, 0 for success.
            int error = ETIMEDOUT;
            socklen_t len = sizeof error;
            if (poll(&p, 1, millisLeft(deadline)) == 1) getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            rc = error == 0 ? 0 : -1;
            errno = error;
        }
        if (rc != 0) {
            problem = "cannot connect: " + std::string(std::strerror(errno));
            close(fd);
            // Back at -1, the loop goes on to the next address; a connected descriptor ends it.
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

bool sendAll(int fd, const char *data, std::size_t size, Clock::time_point deadline)
{
    for (std::size_t done = 0; done < size;) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of
        // SIGPIPE, which by default ends the process. A short count is normal: the loop goes on
        // from `done`.
        ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, millisLeft(deadline)) != 1) return false;
        } else if (!(n < 0 && errno == EINTR)) return false;
    }
    return true;
}

// Reads exactly `size` bytes; fewer when the peer closes, stays silent or fails.
std::size_t receive(int fd, char *data, std::size_t size, Clock::time_point deadline)
{
    std::size_t done = 0;
    while (done < size) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, millisLeft(deadline)) != 1) break;
        ssize_t n = recv(fd, data + done, size - done, 0);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (!(n < 0 && (errno == EINTR || errno == EAGAIN))) break;
    }
    return done;
}

std::uint32_t word(const char *at)
{
    // Copied out because alignment and aliasing rules forbid reading a char buffer directly as an
    // integer.
    std::uint32_t v;
    std::memcpy(&v, at, 4);
    return ntohl(v);
}

} // namespace

Greeting greetXrootd(const std::string &host, int port, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    Greeting g;
    // getaddrinfo takes IPv6 addresses without brackets, so "[::1]" becomes "::1".
    std::string bare = host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
    int fd = connectWithin(bare, port, deadline, g.problem);
    if (fd < 0) return g;
    g.reached = true;

    // The opening exchange: five words (0, 0, 0, 4, 2012), then a protocol request that
    // says the client can speak TLS, so the answer says whether the server offers it.
    ClientInitHandShake hello{0, 0, 0, static_cast<kXR_int32>(htonl(4)), static_cast<kXR_int32>(htonl(2012))};
    ClientProtocolRequest protocol{};
    protocol.requestid = htons(kXR_protocol);
    protocol.clientpv = static_cast<kXR_int32>(htonl(kXR_PROTOCOLVERSION));
    protocol.flags = ClientProtocolRequest::kXR_ableTLS;
    std::vector<char> out(sizeof hello + sizeof protocol);
    std::memcpy(out.data(), &hello, sizeof hello);
    std::memcpy(out.data() + sizeof hello, &protocol, sizeof protocol);

    // The server's answer to the five words: a response header (stream 0 0, status
    // kXR_ok, 8 bytes) and the protocol version and kind of server; then the header of
    // the protocol response and at least its version and flags.
    char in[16 + 8 + 8];
    const bool sent = sendAll(fd, out.data(), out.size(), deadline);
    const std::size_t got = sent ? receive(fd, in, sizeof in, deadline) : 0;
    close(fd);
    // The first word holds both stream id and status, so comparing it with 0 checks the two at
    // once; the second is the body's length. 16 of the 32 bytes are enough, so a server that
    // answers only the five words still counts as greeted.
    const bool greeted = got >= 16 && word(in) == 0 && word(in + 4) == 8;
    if (!greeted) {
        g.problem = got == 0 && sent ? "it does not speak the XRootD protocol (no answer within " +
                                           std::to_string(limit.count() / 1000) + " s)"
                                     : "it does not speak the XRootD protocol";
        return g;
    }
    // The flags start at byte 28: 16 for the first answer, 8 for the second header, 4 for the
    // version. An answer cut short leaves tls false, since those bytes may not have arrived.
    g.tls = got == sizeof in && (word(in + 16 + 8 + 4) & kXR_haveTLS) != 0;
    return g;
}

Greeting greetXrootdAt(const std::string &url, std::chrono::milliseconds limit)
{
    XrdCl::URL parsed(url);
    return greetXrootd(parsed.GetHostName(), parsed.GetPort() > 0 ? parsed.GetPort() : 1094, limit);
}

} // namespace kest
