// Files on the storage service, reached through the XRootD client library (XrdCl), so
// preparing and checking them works the same on any service.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kest {

// A failed request to the service; the message names the (redacted) URL.
struct RemoteError : std::runtime_error {
    // How the request failed: the service answered with an error (a missing file, a
    // refusal), it gave no answer at all (refused or lost connection, timeout), or the
    // URL was not one to send.
    enum class Kind { Answered, NoAnswer, BadUrl };
    RemoteError(const std::string &what, Kind kind, int errNo = 0) : std::runtime_error(what), kind(kind), errNo(errNo) {}
    Kind kind;
    int errNo; // the service's error number (kXR_*) when it answered
    bool noAnswer() const { return kind == Kind::NoAnswer; }
    bool notFound() const; // the service answered that there is no such file or directory
    bool held() const;     // the service answered that the file is in use (locked)
};

// The version of the XRootD client library ("v5.5.3").
std::string clientVersion();

// The client library waits minutes for an unreachable or silent service by default.
// These bounds (connection retries, connection window, request and stream timeouts)
// make such a service fail in seconds. They are made for a process that is stopped
// after `limit`: a request or a silent stream waits half of it, but at least 5 s (all of
// it when shorter), connecting at most 5 s; for the default limit of 60 s, 30 s and 5 s.
// Each one the user has set (XRD_* in the environment) is left as the user set it.
constexpr std::chrono::seconds defaultClientLimit{60};

// As NAME=VALUE entries for the environment of a probe run within `limit`:
std::vector<std::string> clientTimeoutEnvironment(std::chrono::milliseconds limit = defaultClientLimit);
// Applied to this process's own client library, for the default limit (kest's own
// requests each carry their own time bound):
void boundClientWaits();

// Every request below waits at most `timeout` seconds for the service's answer (0: the
// client library's own bound), and then fails as unanswered.

// The size of the file at `url`, or nothing when there is no such file.
std::optional<std::uint64_t> remoteSize(const std::string &url, std::uint16_t timeout = 0);

// Whether what is at `url` is a directory; nothing when there is nothing there.
std::optional<bool> remoteIsDirectory(const std::string &url, std::uint16_t timeout = 0);

// The whole content of the file at `url`.
std::string readRemote(const std::string &url);

// Reads the file at `url` front to back into `buffer`, in pieces of at most its size,
// handing each piece to `take` with its offset; returns how many bytes were read.
std::uint64_t readRemoteInPieces(const std::string &url, std::vector<char> &buffer,
                                 const std::function<void(std::uint64_t, const char *, std::size_t)> &take,
                                 std::uint16_t timeout = 0);

// Creates the file at `url` (or empties it) and writes `data` into it.
void writeRemote(const std::string &url, const std::string &data, std::uint16_t timeout = 0);

// Creates the file at `url` (or empties it) and writes `size` bytes into it, a piece of at
// most the buffer's size at a time, each filled by `fill(offset, length, into)`.
void writeRemoteInPieces(const std::string &url, std::uint64_t size, std::vector<char> &buffer,
                         const std::function<void(std::uint64_t, std::size_t, char *)> &fill,
                         std::uint16_t timeout = 0);

// Opens the existing file at `url` for writing and closes it again; throws RemoteError
// with the service's reason when it cannot (held() when another client has it open).
void reopenForWriting(const std::string &url, std::uint16_t timeout = 0);

// The addresses ("host:port") of the data servers that hold the file at `url`, as a
// redirector reports them (a single server reports itself).
std::vector<std::string> locateRemote(const std::string &url, std::uint16_t timeout = 0);

// Creates the directory at `url`, with any missing parents.
void makeRemoteDirectory(const std::string &url);

// The names of the entries of the directory at `url`.
std::vector<std::string> listRemoteDirectory(const std::string &url);

// What the server at `url` answers a query of its configuration for `what` ("version":
// "v5.5.3" from xrootd), its trailing blanks taken off.
std::string queryRemoteConfig(const std::string &url, const std::string &what, std::uint16_t timeout = 0);

// Removes the file at `url`; a file that is already gone is not an error.
void removeRemote(const std::string &url, std::uint16_t timeout = 0);

} // namespace kest
