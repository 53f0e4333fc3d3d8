// What a command line asks for, as the runner takes it: the targets and what is known of
// each, the cases chosen and checked against the services, the work to do on each
// target. main (kest.cc) wires these together; the tests read them alone.
#pragma once

#include "cli/options.hh"
#include "cases/profile.hh"
#include "explore/explore_work.hh"
#include "run/case_rounds.hh"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kest {

// The targets the options choose: the embedded server, named "plain", when none.
std::vector<TargetChoice> chosenTargets(const Options &o);

// Their names, a target alone's too, for the reports that always name it; none when the
// targets could not all be read or named.
std::vector<std::string> targetNames(const Options &o);

// Every case there is for these services: the table's, then each service's own.
std::vector<Case> allCases(const std::vector<std::unique_ptr<Service>> &services);

// That every name --only gives is a case or a probe, of the table or of a target's service
// (each of `services`), and that it chooses some case; else throws std::runtime_error, a
// usage error for the reports to say.
// The fault cases that --only chose (all when it names none), for kest --faults.
std::vector<FaultCase> chosenFaultCases(const std::string &only);

void checkOnly(const Options &o, const std::vector<std::unique_ptr<Service>> &services);

// That every line of `own` (the operator's profile) names what can be: a case of the
// table or of a target's service, or a kind of finding kest explore can give; else throws
// std::runtime_error.
void checkProfileCases(const Profile &own, const std::vector<std::unique_ptr<Service>> &services);

// What is known of a target: what kest ships for it, then the operator's own; and, for a
// URL, the same with what kest knows of xrootd, should the service answer as xrootd.
struct TargetProfiles {
    Profile profile;
    std::optional<Profile> asXrootd;
};

// What is known of each target the options choose: for a configuration kest starts
// itself, what kest ships for it; for any, what kest ships for the client; for a URL
// that answers as xrootd, what kest ships for xrootd too (not with --profile none); then
// `own`, the operator's.
std::vector<TargetProfiles> targetProfiles(const Options &o, const Profile &own);

// The rounds of cases the options ask for (the cases --only chooses of the table; each
// target adds its service's own).
CasePlan casePlan(const Options &o);

// What the options ask of kest explore, the probes (and the driver) in `probesDir`.
explore::ExploreRequest exploreRequest(const Options &o, const std::string &probesDir);

} // namespace kest
