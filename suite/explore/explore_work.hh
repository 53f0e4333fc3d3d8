// kest explore as a run's work on each target: the plan read from what the command line
// asks, the driver beside the probes, each target explored with its findings judged
// against what is known of it, and, with several targets, a matrix of the kinds found.
#pragma once

#include "explore/explorer.hh"
#include "run/runner.hh"

#include <chrono>
#include <memory>
#include <string>

namespace kest::explore {

// What the command line asks of kest explore.
struct ExploreRequest {
    std::string seed;         // "" for a seed drawn at random
    long ops = 0;             // 0: no bound
    long seconds = 0;         // 0: no bound
    std::size_t targets = 1;  // how many targets are explored
    std::string reproducers;  // the folder they are saved in
    std::string replay;       // a reproducer to replay instead; "" to explore
    std::string probesDir;    // where the probes are: the driver is beside them
    long callSeconds = 5;     // the bound of each call
    bool strict = false;      // a known finding stays a failure
    // Shared out among several clients: this run is client `client` of `clients` (from
    // 1; 0: not a share, --client K/N), or runs all `clients` on this host at once, each
    // its own driver (client 0, --clients N).
    std::size_t client = 0, clients = 0;
    bool faults = false; // faults drawn among the operations, on services kest started
};

class ExploreWork : public TargetWork {
public:
    // `together`: how many clients explore each target at once from this host, each a
    // share of the plan (1: the plan alone, which may itself be a share).
    ExploreWork(ExplorePlan plan, std::string driver, std::chrono::seconds callLimit, bool strict,
                std::size_t together = 1);

    const ExplorePlan &plan() const { return plan_; }

    // Its cases are the kinds it finds: none is known before it runs.
    std::size_t chosen(const Service &) const override { return 0; }
    TargetResult run(const Target &t, const ProbeSetup &setup, const StopSignals &signals, RunListener &listener,
                     std::size_t &filesLeft) override;
    // With several targets, each gets a case for every kind any of them found (see
    // completeMatrix).
    void finish(std::vector<TargetResult> &targets) const override;

private:
    // A saved round on a shared file, replayed by as many clients as it names.
    TargetResult replayShared(const Target &t, const struct DriverSetup &d, const StopSignals &signals,
                              RunListener &listener) const;

    const ExplorePlan plan_;
    const std::string driver_;
    const std::chrono::seconds callLimit_;
    const bool strict_;
    const std::size_t together_;
};

// The work `request` asks for; throws std::runtime_error, a usage error for the reports
// to say, when it cannot be done: the reproducers' folder cannot be written to, the
// reproducer to replay is not one, the driver is missing.
std::unique_ptr<ExploreWork> planExplore(const ExploreRequest &request);

} // namespace kest::explore
