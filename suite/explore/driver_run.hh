// Running the driver (kestexplore) on one sequence and one fresh file, as a bounded child
// process, and reading what it found.
#pragma once

#include "cases/result.hh"
#include "kestexplore/model.hh"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kest::explore {

struct DriverSetup {
    std::string program;                       // the driver's path
    std::vector<std::string> env;              // its whole environment
    std::string workDir;                       // a private folder for the sequences
    std::chrono::seconds callLimit{5};         // of each call
};

struct DriverRun {
    std::optional<kestexplore::Finding> finding; // the first difference, if any
    std::size_t ran = 0;                     // operations of the sequence run (a kill ran too)
    double callSeconds = 0, seconds = 0;     // inside the calls, and in all
    bool killed = false;                     // the sequence ended in a kill
    std::vector<long> pids;                  // of the driver's processes, as the server's log names its clients
    // What the service's daemons logged while it ran, when that is a finding of the
    // server's kind (filled by kest, not the driver).
    std::vector<ServerLine> serverLines;
    // Why the run itself went wrong (the driver could not start, ended otherwise than
    // its protocol says); "" when it did not. Not a finding.
    std::string fault;
};

// Runs `ops` on the file at `url` (and its second door, `doorUrl`); after a kill, runs
// the driver again as a fresh client to check what the killed writer left. A set `stop`
// kills it at once.
DriverRun runDriver(const DriverSetup &setup, const kestexplore::Sequence &ops, const std::string &url,
                    const std::string &doorUrl, const std::atomic<bool> &stop);

} // namespace kest::explore
