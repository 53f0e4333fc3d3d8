/*
 * Turns parsed options into what the runner and kest explore take. The functions that go through
 * the targets all ask chosenTargets, so they agree on number and order, the default target
 * included. Both checks look names up in the list allCases builds, so --only and the profile's
 * lines are held to the same names. They report by throwing, and need the services to be made
 * first.
 */
#include "cli/plan.hh"

#include "tools/text.hh"

#include <set>
#include <sstream>
#include <stdexcept>

namespace kest {

std::vector<TargetChoice> chosenTargets(const Options &o)
{
    std::vector<TargetChoice> chosen = o.targets;
    if (chosen.empty()) chosen.push_back({"plain", ServiceChoice{}});
    return chosen;
}

std::vector<std::string> targetNames(const Options &o)
{
    std::vector<std::string> names;
    if (!o.inputError.empty()) return names;
    for (const TargetChoice &t : chosenTargets(o)) {
        if (t.name.empty()) return {}; // a usage error left them unnamed (a name given twice)
        names.push_back(t.name);
    }
    return names;
}

std::vector<Case> allCases(const std::vector<std::unique_ptr<Service>> &services)
{
    std::vector<Case> all = suiteCases();
    for (const auto &s : services)
        for (Case &c : s->ownCases()) all.push_back(std::move(c));
    // The fault cases, by name, for --only and the profiles' lines.
    for (const FaultCase &f : faultCases()) {
        // The probe is the word chosenFaultCases also accepts, so --only kestexplore stands for
        // every fault case.
        Case c;
        c.name = f.name;
        c.probe = "kestexplore";
        c.what = f.what;
        all.push_back(std::move(c));
    }
    return all;
}

std::vector<FaultCase> chosenFaultCases(const std::string &only)
{
    std::set<std::string> names;
    std::stringstream list(only);
    for (std::string n; std::getline(list, n, ',');) names.insert(n);
    std::vector<FaultCase> chosen;
    for (const FaultCase &f : faultCases())
        if (only.empty() || names.count(f.name) || names.count("kestexplore")) chosen.push_back(f);
    return chosen;
}

void checkOnly(const Options &o, const std::vector<std::unique_ptr<Service>> &services)
{
    const std::vector<Case> all = allCases(services);
    std::string unknown;
    // selectFrom fills `unknown` while it selects, so this comes before the test of it; an unknown
    // name is reported ahead of an empty choice.
    const bool none = selectFrom(all, o.only, unknown).empty();
    if (!unknown.empty()) throw std::runtime_error("no case or probe named '" + shownWord(unknown) + "' (see kest --list)");
    if (none) throw std::runtime_error("--only names no case (see kest --list)");
}

void checkProfileCases(const Profile &own, const std::vector<std::unique_ptr<Service>> &services)
{
    if (own.entries.empty()) return;
    std::vector<std::string> cases;
    for (const Case &c : allCases(services)) cases.push_back(c.name);
    checkProfileNames(own, cases, explore::isFindingKind);
}

std::vector<TargetProfiles> targetProfiles(const Options &o, const Profile &own)
{
    std::vector<TargetProfiles> profiles;
    for (const TargetChoice &t : chosenTargets(o)) {
        // For a URL or the operator's own configuration file, shippedProfile is asked for "" and
        // not for a kind.
        const bool kestsOwn = !t.service.url && t.service.configFile.empty();
        TargetProfiles p{shippedProfile(kestsOwn ? t.service.kind : ""), std::nullopt};
        p.profile.add(own);
        if (t.service.url && o.profile != noProfile) {
            // A whole second profile, not an addition to p.profile, so the operator's entries go
            // into both.
            p.asXrootd = shippedProfile("xrootd");
            p.asXrootd->add(own);
        }
        profiles.push_back(std::move(p));
    }
    return profiles;
}

CasePlan casePlan(const Options &o)
{
    CasePlan plan;
    std::string unknown; // a name only a service's own case has is known once the services are made
    plan.cases = selectCases(o.only, unknown);
    plan.only = o.only;
    plan.rounds = o.rounds;
    plan.jobs = static_cast<unsigned>(o.jobs);
    plan.keep = o.keep;
    plan.strict = o.strict;
    plan.strictServer = o.strictServer;
    return plan;
}

explore::ExploreRequest exploreRequest(const Options &o, const std::string &probesDir)
{
    explore::ExploreRequest r;
    r.seed = o.seed;
    r.ops = o.ops;
    r.seconds = o.exploreSeconds;
    r.targets = chosenTargets(o).size();
    r.reproducers = o.reproducers;
    r.replay = o.replay;
    r.probesDir = probesDir;
    // timeoutSeconds holds 60 even when no timeout was given, so only timeoutGiven can tell;
    // without it a call gets 5 seconds.
    r.callSeconds = o.timeoutGiven ? o.timeoutSeconds : 5;
    r.strict = o.strict;
    r.client = static_cast<std::size_t>(o.client);
    // --client 2/4 gives client 2 and clients 4; --clients 4 leaves client at 0 and gives clients
    // 4.
    r.clients = static_cast<std::size_t>(o.client > 0 ? o.clientOf : o.clients);
    r.faults = o.faults;
    return r;
}

} // namespace kest
