// The rounds of the cases, as a run's work on each target: name each case's file, run the
// cases so many at once, remove (or keep) their files, merge the rounds, and give each
// case what the service's daemons logged of it. The cases of every target share one
// limit of cases at once.
#pragma once

#include "run/runner.hh"
#include "cases/cases.hh"

#include <memory>
#include <string>
#include <vector>

namespace kest {

struct CasePlan {
    std::vector<Case> cases; // the table's; each target adds its service's own cases
    std::string only;        // the --only list that chose them, which chooses those too
    int rounds = 1;
    unsigned jobs = 0;         // cases at once in all; 0: what suits each service, else one per core
    bool keep = false;         // keep the cases' files and list them, instead of removing them
    bool strict = false;       // a known deviation stays a failure (its reason beside it)
    bool strictServer = false; // a case that passed while its server logged errors fails
};

class CaseRounds : public TargetWork {
public:
    // The rounds of `plan` on `targets`, the run's targets, whose cases share one limit.
    CaseRounds(CasePlan plan, const std::vector<Target> &targets);
    ~CaseRounds() override;

    std::size_t chosen(const Service &service) const override;
    TargetResult run(const Target &t, const ProbeSetup &setup, const StopSignals &signals, RunListener &listener,
                     std::size_t &filesLeft) override;

    // The cases of one target: the plan's, then those of its service's own that --only chose.
    std::vector<Case> casesFor(const Service &service) const;

private:
    class Limit;
    const CasePlan plan_;
    std::unique_ptr<Limit> limit_;
};

// One result per case from several rounds of the same cases (rounds[r][i] is case i in
// round r). A case whose outcome (verdict, how its probe ended, what it printed) was
// not the same in every round fails, with the outcomes and their rounds as its reason:
// a service that answers differently from one run to the next is a finding. Otherwise
// a case keeps the result of its first failed round, or else of its last round.
std::vector<CaseResult> mergeRounds(const std::vector<std::vector<CaseResult>> &rounds);

} // namespace kest
