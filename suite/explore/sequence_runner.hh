// Running one explored sequence on one fresh file, and what it found: the driver in its
// own process (driver_run.hh), or a fake in the tests, which answers as a service would.
#pragma once

#include "cases/result.hh"
#include "kestexplore/model.hh"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace kest::explore {

struct SequenceRun {
    std::optional<kestexplore::Finding> finding; // the first difference, if any
    std::size_t ran = 0;                         // operations of the sequence run (a kill ran too; not its history)
    double callSeconds = 0, seconds = 0;         // inside the calls, and in all
    bool killed = false;                         // the sequence ended in a kill
    std::vector<long> pids; // of the processes that ran it, as the server's log names its clients
    // What the service's daemons logged while it ran, when that is a finding of the
    // server's kind (filled by the exploring, not by the runner).
    std::vector<ServerLine> serverLines;
    // Why the run itself went wrong (the driver could not start, ended otherwise than
    // its protocol says); "" when it did not. Not a finding.
    std::string fault;
};

class SequenceRunner {
public:
    virtual ~SequenceRunner() = default;

    // Runs `ops` on the file at `url` (and its second door, `doorUrl`); after a kill, what
    // a fresh client finds of what the killed writer left. The first `before` operations
    // are the file's history, which earlier sequences ran on it (0: the file does not exist
    // yet): they are taken in, not run, and a finding's index counts them. A set `stop`
    // ends it at once.
    virtual SequenceRun run(const kestexplore::Sequence &ops, std::size_t before, const std::string &url,
                            const std::string &doorUrl, const std::atomic<bool> &stop) = 0;
};

// What one step on a file that several clients share gave (see StepRunner).
struct StepSeen {
    long long result = 0;               // what the call returned (-1 when it failed)
    int error = 0;                      // its errno; 0 when it succeeded
    std::vector<std::uint64_t> digests; // of a read: each piece's, between multiples of the step's number
    std::optional<kestexplore::Finding> hung; // the call did not return within its bound
    std::string fault;                  // why the step itself went wrong (not a finding); "" when it did not
    double callSeconds = 0;
    long pid = 0;                       // of the client that made it
};

class StepRunner {
public:
    virtual ~StepRunner() = default;

    // Makes one call of a client on the file at `url` that several clients share, its
    // descriptors kept open from one step to the next: `line`, an operation or "remove"
    // (which unlinks the file). A pwrite writes the bytes of the write numbered `number`;
    // a pread gives the digest of each piece of what it read between multiples of
    // `number`. A step on another file first closes what the last shared file left open.
    virtual StepSeen step(const std::string &line, std::uint64_t number, const std::string &url,
                          const std::string &doorUrl, const std::atomic<bool> &stop) = 0;
};

} // namespace kest::explore
