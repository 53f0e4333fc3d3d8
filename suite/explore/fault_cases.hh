// The fault cases (kest --faults) as a run's work on each target: the table's cases first,
// as always, then each fault case alone on the service, its calls made through the driver
// and its faults by kest, judged against what the target's profile knows.
#pragma once

#include "cases/cases.hh"
#include "run/runner.hh"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kest::explore {

class FaultCases : public TargetWork {
public:
    // `cases`: the work before them (the table's cases); `faults`: the fault cases chosen;
    // `driver`: the driver's path.
    FaultCases(std::unique_ptr<TargetWork> cases, std::vector<FaultCase> faults, std::string driver, bool strict);

    std::size_t chosen(const Service &service) const override;
    TargetResult run(const Target &t, const ProbeSetup &setup, const StopSignals &signals, RunListener &listener,
                     std::size_t &filesLeft) override;
    void finish(std::vector<TargetResult> &targets) const override { cases_->finish(targets); }

private:
    const std::unique_ptr<TargetWork> cases_;
    const std::vector<FaultCase> faults_;
    const std::string driver_;
    const bool strict_;
};

} // namespace kest::explore
