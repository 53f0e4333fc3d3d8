// A run: the chosen cases on a service, for a number of rounds, so many at once. The
// runner brings the service up and checks it, names each case's file, runs the cases,
// removes (or keeps) their files, merges the rounds and stops the service.
#pragma once

#include "case_run.hh"
#include "cases.hh"
#include "result.hh"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace kest {

class Service;

struct RunPlan {
    std::vector<Case> cases;
    int rounds = 1;
    unsigned jobs = 0;  // cases at once; 0: what suits the service, else one per core
    bool keep = false;  // keep the cases' files and list them, instead of removing them
    ProbeSetup probes;  // its traceDir is made by the runner
};

// What the runner tells while it runs.
class RunListener {
public:
    virtual ~RunListener() = default;
    virtual void serviceNote(const std::string & /*line*/) {} // a check found something to say
    virtual void roundStarted(int /*round*/, int /*rounds*/) {} // only with several rounds
    virtual void caseEnded(const CaseResult & /*result*/) {}
    virtual void problem(const std::string & /*line*/) {}      // e.g. a file that could not be removed
};

// What a run came to.
struct RunOutcome {
    TargetResult target;
    // Why no case ran (the service could not start, or cannot be used); "" when they ran.
    std::string notRun;
    bool started = false;       // the service came up and the cases began
    std::size_t filesLeft = 0;  // cases' files that may remain on the service
};

// Stopping a run: `stop` ends it at once (running probes are killed, no further case
// starts; the files are still removed and the service stopped); `hurry` cuts the waiting
// of that cleanup short.
struct StopSignals {
    const std::atomic<bool> &stop;
    const std::atomic<bool> &hurry;
};

// Runs the plan on `service`, which it starts and stops.
RunOutcome runSuite(const RunPlan &plan, Service &service, RunListener &listener, const StopSignals &signals);

// One result per case from several rounds of the same cases (rounds[r][i] is case i in
// round r). A case whose outcome (verdict, how its probe ended, what it printed) was
// not the same in every round fails, with the outcomes and their rounds as its reason:
// a service that answers differently from one run to the next is a finding. Otherwise
// a case keeps the result of its first failed round, or else of its last round.
std::vector<CaseResult> mergeRounds(const std::vector<std::vector<CaseResult>> &rounds);

} // namespace kest
