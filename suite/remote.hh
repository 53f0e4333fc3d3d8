// Files on the storage service, reached through the XRootD client library (XrdCl), so
// preparing and checking them works the same on any service.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace kest {

// A failed request to the service; the message names the (redacted) URL.
struct RemoteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The size of the file at `url`, or nothing when there is no such file.
std::optional<std::uint64_t> remoteSize(const std::string &url);

// The whole content of the file at `url`.
std::string readRemote(const std::string &url);

// Creates the file at `url` (or empties it) and writes `data` into it.
void writeRemote(const std::string &url, const std::string &data);

// Removes the file at `url`; a file that is already gone is not an error.
void removeRemote(const std::string &url);

} // namespace kest
