// A run: the chosen cases on one or several targets, for a number of rounds, so many at
// once. The runner brings each target's service up and checks it, names each case's
// file, runs the cases, removes (or keeps) their files, merges the rounds and stops the
// service. Several targets run at the same time (a bounded number: the others wait their
// turn), their cases sharing one limit, so that bring-ups and waits overlap.
#pragma once

#include "run/case_run.hh"
#include "cases/cases.hh"
#include "cases/profile.hh"
#include "cases/result.hh"
#include "report/run_listener.hh"

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kest {

class Service;

struct RunPlan {
    std::vector<Case> cases; // the table's; each target adds its service's own cases
    std::string only;        // the --only list that chose them, which chooses those too
    int rounds = 1;
    unsigned jobs = 0;  // cases at once in all; 0: what suits each service, else one per core
    bool keep = false;  // keep the cases' files and list them, instead of removing them
    bool strict = false; // a known deviation stays a failure (its reason beside it)
    bool strictServer = false; // a case that passed while its server logged errors fails
    ProbeSetup probes;  // its traceDir is made by the runner
    // When set, what is done on each target once its service is up and checked, instead
    // of the rounds of cases (kest explore); what it returns is the target's result. What
    // it tells `listener` of its cases is judged against the target's profile first.
    std::function<TargetResult(const std::string &name, const Service &service, const ProbeSetup &setup,
                               const std::atomic<bool> &stop, RunListener &listener)>
        instead;
};

// A service to run the cases on, under the name its column of the report has ("" when
// it is the only one).
struct Target {
    std::string name;
    Service *service;
    const Profile *profile = nullptr; // what is known of it: each case is judged against it
    // What is known of it instead once it answers as xrootd (Service::xrootdVersion), for a
    // service kest did not start; none to keep to `profile`.
    const Profile *asXrootd = nullptr;
};

// What a target's run came to.
struct RunOutcome {
    TargetResult target;        // its notRun says why no case ran, if none did
    bool begun = false;         // its service was started (or tried): the stop came later
    bool started = false;       // the service came up and the cases began
    std::size_t filesLeft = 0;  // cases' files that may remain on the service
};

// Stopping a run: `stop` ends it at once (running probes are killed, no further case
// starts; the files are still removed and the services stopped); `hurry` cuts the
// waiting of that cleanup short.
struct StopSignals {
    const std::atomic<bool> &stop;
    const std::atomic<bool> &hurry;
};

// Runs the plan on every target, each started and stopped here; one outcome per target,
// in their order.
std::vector<RunOutcome> runTargets(const RunPlan &plan, const std::vector<Target> &targets, RunListener &listener,
                                   const StopSignals &signals);

// One result per case from several rounds of the same cases (rounds[r][i] is case i in
// round r). A case whose outcome (verdict, how its probe ended, what it printed) was
// not the same in every round fails, with the outcomes and their rounds as its reason:
// a service that answers differently from one run to the next is a finding. Otherwise
// a case keeps the result of its first failed round, or else of its last round.
std::vector<CaseResult> mergeRounds(const std::vector<std::vector<CaseResult>> &rounds);

} // namespace kest
