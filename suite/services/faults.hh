// The faults a service that kest started can suffer, made between two calls of a client
// (kest explore's fault operations, and the fault cases): a daemon killed, started again on
// the same port and configuration, or paused; the export full; the file cut or rewritten in
// the export while its daemon is down; the client's connection cut or an answer held back.
// A service kest did not start has none.
#pragma once

#include "kestexplore/ops.hh"

#include <chrono>
#include <string>
#include <vector>

namespace kest {

class Faults {
public:
    virtual ~Faults() = default;

    // Why `fault` cannot be made to this service ("it has no origin"); "" when it can.
    virtual std::string cannot(const kestexplore::Op &fault) const = 0;

    // Makes `fault` to the service, the file at `fileUrl` being the one a rollback cuts;
    // returns once it is made (a pause ends by itself, later), or why it could not be.
    virtual std::string make(const kestexplore::Op &fault, const std::string &fileUrl) = 0;

    // Makes the service whole again: every daemon running and answering, a pause over (at
    // the end it said), the export's room back. "" once it is, else why not.
    virtual std::string heal() = 0;
};

// The client's own bounds while faults are made, as NAME=VALUE settings of its
// environment: a lost connection is tried again for a few seconds, not minutes, and a
// request that has no answer fails within seconds.
std::vector<std::string> faultClientBounds();

// How long a call may take while faults are made, the client's own bounds above included,
// before it is a call that does not return.
constexpr std::chrono::seconds faultCallLimit{30};

// Whether `fault` is made to the file's export (a full disk, a rollback, a rewrite) rather than to a
// daemon.
bool onExport(const kestexplore::Op &fault);

} // namespace kest
