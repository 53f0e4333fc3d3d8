// Whether an endpoint speaks the XRootD protocol, asked before any request of the client
// library goes there: the library is not made for an endpoint that answers anything
// else (random bytes can make it abort the process). kest opens a connection of its own,
// bounded in time, sends the protocol's opening exchange and reads the answer.
#pragma once

#include <chrono>
#include <string>

namespace kest {

struct Greeting {
    // Why the endpoint cannot be used: it cannot be reached, or it does not speak the
    // protocol; "" when it answered as an XRootD server does.
    std::string problem;
    bool reached = false; // a connection was made
    bool tls = false;     // the server offers TLS (roots://)
};

// Greets host:port (a name, an IPv4 address, or an IPv6 address with or without its
// brackets); every step, from the connection to the last byte of the answer, within
// `limit`.
Greeting greetXrootd(const std::string &host, int port, std::chrono::milliseconds limit);

// The same for the host and port of an XRootD URL (port 1094 when it names none).
Greeting greetXrootdAt(const std::string &url, std::chrono::milliseconds limit);

} // namespace kest
