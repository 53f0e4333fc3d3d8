// The rounds on files that the clients of kest explore --clients N share (shared.hh), as
// a part of the exploring of a target: drawn from the seed after the clients explored
// their own files, each finding shrunk, saved as its round and reported as a case; and a
// saved round replayed.
#pragma once

#include "cases/result.hh"
#include "explore/explorer.hh"
#include "explore/shared.hh"
#include "report/run_listener.hh"

#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace kest {
class Service;
}

namespace kest::explore {

// The rounds on shared files of an exploring by `clients` clients at once, after their own:
// what they found as cases, saved as reproducers, and what ran.
struct SharedExploring {
    std::vector<CaseResult> findings;
    std::size_t rounds = 0, steps = 0;
    std::string fault; // the service stopped answering, or a driver failed
};
SharedExploring exploreShared(const ExplorePlan &plan, const std::string &name, const Service &service,
                              const std::vector<StepRunner *> &clients, const std::set<std::string> &found,
                              const std::atomic<bool> &stop, RunListener &listener);

// A saved round, replayed once (kest explore --replay of a round's reproducer).
CaseResult replayRound(const ExplorePlan &plan, const Round &round, const Service &service,
                       const std::vector<StepRunner *> &clients, const std::atomic<bool> &stop);

} // namespace kest::explore
