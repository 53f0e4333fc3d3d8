// A run: one piece of work on one or several targets. The runner brings each target's
// service up and checks it, has the work done on it (the rounds of cases, or exploring),
// and stops the service. Several targets run at the same time (a bounded number: the
// others wait their turn), so that bring-ups and waits overlap.
#pragma once

#include "run/case_run.hh"
#include "cases/profile.hh"
#include "cases/result.hh"
#include "report/run_listener.hh"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace kest {

class Service;

// A service to run on, under the name its column of the report has ("" when it is the
// only one).
struct Target {
    std::string name;
    Service *service;
    const Profile *profile = nullptr; // what is known of it: each case is judged against it
    // What is known of it instead once it answers as xrootd (Service::xrootdVersion), for a
    // service kest did not start; none to keep to `profile`.
    const Profile *asXrootd = nullptr;
};

// Stopping a run: `stop` ends it at once (running probes are killed, no further case
// starts; the files are still removed and the services stopped); `hurry` cuts the
// waiting of that cleanup short.
struct StopSignals {
    const std::atomic<bool> &stop;
    const std::atomic<bool> &hurry;
};

// What a run does on each target once its service is up and checked: the rounds of the
// cases (run/case_rounds.hh) or kest explore (explore/explore_work.hh). Called for
// several targets at once, from threads of the runner's.
class TargetWork {
public:
    virtual ~TargetWork() = default;

    // How many cases it would have run on `service`: what the report says of a target
    // whose service could not be used (for one that ran, its result says).
    virtual std::size_t chosen(const Service &service) const = 0;

    // The target's result, from the work on `t` (its profile the one it is judged by:
    // what is known of xrootd, for a URL that answers as xrootd), the probes and the
    // driver run as `setup` says. What it tells `listener` of a case, it tells once the
    // case is judged. It adds to `filesLeft` the cases' files it may have left.
    virtual TargetResult run(const Target &t, const ProbeSetup &setup, const StopSignals &signals,
                             RunListener &listener, std::size_t &filesLeft) = 0;

    // Once every target has run: what only all of them together tell (a matrix of the
    // kinds several targets found).
    virtual void finish(std::vector<TargetResult> & /*targets*/) const {}
};

// What a target's run came to.
struct RunOutcome {
    TargetResult target;        // its notRun says why no case ran, if none did
    bool tried = false;         // its service was started, or tried: the stop came later
    bool up = false;            // the service came up and the work began
    std::size_t filesLeft = 0;  // cases' files that may remain on the service
};

// Has `work` done on every target, each started and stopped here, the probes (and the
// driver) run as `probes` says (its traceDir made here); one outcome per target, in their
// order.
std::vector<RunOutcome> runTargets(const ProbeSetup &probes, TargetWork &work, const std::vector<Target> &targets,
                                   RunListener &listener, const StopSignals &signals);

} // namespace kest
