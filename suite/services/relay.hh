// kest's own relay between the clients and a server that speaks XRootD in the clear: it
// forwards every connection both ways, reads the requests as they go, and once, at the next
// request of a kind, cuts the connection (a reset, which reaches the client as a reset) or
// holds back its answer for a while. A cut after the whole request reached the server loses
// its answer; a cut after so many bytes of its data loses the request in the middle.
#pragma once

#include "kestexplore/ops.hh"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kest {

using kestexplore::Request;

// Whether the protocol's request code `code` is one of `request`: a write is kXR_write,
// kXR_pgwrite or kXR_writev; a read kXR_read, kXR_pgread or kXR_readv; a stat kXR_stat or
// kXR_statx; the others the request of their name.
bool isRequest(std::uint16_t code, Request request);

class Relay {
public:
    // Listens on a free loopback port and forwards what comes to `target` ("127.0.0.1:PORT");
    // throws std::runtime_error when it cannot listen.
    explicit Relay(std::string target);
    ~Relay(); // resets every connection and stops

    // 127.0.0.1:PORT, where the clients go.
    std::string address() const;

    // At the next `request` on any connection: the connection reset after the whole
    // request reached the server and before its answer reached the client, or, with
    // `dataBytes`, once that many bytes of its data reached the server.
    void cutAt(Request request, std::optional<std::uint64_t> dataBytes);
    // At the next `request`: its answer (and whatever follows on its connection) held back
    // for `hold` once the whole request reached the server, then passed on.
    void stallAt(Request request, std::chrono::seconds hold);
    // Drops a fault that has not happened yet; waits for a held answer to be passed on
    // (a stall lasts as long as it said). Returns whether a fault happened since it was
    // armed.
    bool heal();

private:
    struct Connection;
    struct Armed {
        bool any = false;
        bool cut = false;
        Request request = Request::Write;
        std::optional<std::uint64_t> dataBytes;
        std::chrono::seconds hold{0};
    };

    void loop();
    void accept();
    // Reads what the client sent, passes it on, and meets an armed fault in it.
    void fromClient(Connection &c);
    void fromServer(Connection &c);
    // Acts on a connection's fault once the bytes it waits for reached the server.
    void act(Connection &c, std::chrono::steady_clock::time_point now);

    std::string target_;
    std::vector<char> buffer_; // what one read takes in, off the thread's stack
    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_; // guards armed_, fired_, holding_
    Armed armed_;
    bool fired_ = false;
    bool holding_ = false;
    std::vector<std::unique_ptr<Connection>> connections_; // the loop's own
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The directory URL the cases use through `relay`: "root://127.0.0.1:PORT//".
std::string relayedUrl(const Relay &relay);

} // namespace kest
