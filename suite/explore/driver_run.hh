// Running the driver (kestexplore) on one sequence and one fresh file, as a bounded child
// process, and reading what it found.
#pragma once

#include "explore/sequence_runner.hh"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace kest::explore {

struct DriverSetup {
    std::string program;                       // the driver's path
    std::vector<std::string> env;              // its whole environment
    std::string workDir;                       // a private folder for the sequences
    std::chrono::seconds callLimit{5};         // of each call
};

// The driver as the runner of the sequences: each sequence in a process of its own, bounded
// in time, and, after a kill, the driver again as a fresh client.
class DriverRunner : public SequenceRunner {
public:
    explicit DriverRunner(DriverSetup setup) : setup_(std::move(setup)) {}
    SequenceRun run(const kestexplore::Sequence &ops, const std::string &url, const std::string &doorUrl,
                    const std::atomic<bool> &stop) override;

private:
    const DriverSetup setup_;
};

// Reads what the driver printed (its `finding`, `killing` and `ran` lines, see
// kestexplore/kestexplore.cc) into `run`; false when it is not what the driver prints, or
// lacks its last line.
bool readDriverLines(const std::string &out, SequenceRun &run);

} // namespace kest::explore
