// kest: runs the probes against a storage service, judges what each leaves behind, and
// tells the operator whether the service does what POSIX promises.
//
// main reads the options and wires the parts: the cases and probes chosen, the services,
// the reports; the runner does the run.
#include "cli/baseline.hh"
#include "cli/interrupt.hh"
#include "cli/options.hh"
#include "cases/profile.hh"
#include "explore/explorer.hh"
#include "run/probe_setup.hh"
#include "tools/remote.hh"
#include "report/nagios.hh"
#include "report/report_set.hh"
#include "run/runner.hh"
#include "services/service.hh"
#include "tools/host_lookup.hh"
#include "tools/process.hh"
#include "tools/temp_dir.hh"
#include "tools/text.hh"
#include "tools/url.hh"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace kest;
using namespace kest::explore;

// The last line of a run stopped by a signal: what was stopped, and what remains once the
// services (and the folders they own: keys, certificates) are gone.
int interrupted(const std::vector<RunOutcome> &outcomes, const std::vector<Target> &targets,
                std::vector<std::unique_ptr<Service>> &services, bool check)
{
    std::vector<std::string> running, starting; // what kest started, by whether its cases had begun
    bool anyStarted = false, urls = false;
    std::size_t files = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!outcomes[i].begun) continue; // the stop came before its turn
        anyStarted = anyStarted || outcomes[i].started;
        std::string what = targets[i].service->stoppedOnExit(); // "" when kest started nothing
        if (what.empty()) { // the files of an embedded service go with its folder
            urls = true;
            files += outcomes[i].filesLeft;
            continue;
        }
        if (targets.size() > 1) what = targets[i].name;
        (outcomes[i].started ? running : starting).push_back(what);
    }
    const std::string servers = targets.size() > 1 ? "the servers of " : "";
    std::string line = "kest: interrupted; ";
    if (anyStarted) line += "stopped the probes" + (running.empty() ? "" : " and " + servers + joined(running));
    if (!starting.empty()) line += (anyStarted ? "; stopped " : "stopped ") + servers + joined(starting) + " as it started";
    if (!anyStarted && starting.empty()) line += "no case ran";
    if (anyStarted && urls)
        line += files == 0 ? "; removed the cases' files"
                           : "; the files of " + std::to_string(files) + " cases may remain on the service";
    services.clear();
    if (std::string dirs = tempDirsLeft(); !dirs.empty()) line += "; could not remove " + dirs;
    if (check) { // a monitoring check knows four states: this is none of the others
        std::cout << report::unknownLine(line.substr(6));
        return 3;
    }
    std::cerr << line << "\n";
    return 128 + stopSignal();
}

int listCases(const Options &o, const std::vector<Case> &cases)
{
    for (const auto &c : cases) std::printf("%-26s %-12s %s\n", c.name.c_str(), c.probe.c_str(), c.what.c_str());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? exitPassed
                                                              : usageError("cannot write the list", o.checkMode);
}

int listConfigs(const Options &o)
{
    for (const auto &k : serviceKinds()) std::printf("%-8s %s\n", k.name.c_str(), k.about.c_str());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? exitPassed
                                                              : usageError("cannot write the list", o.checkMode);
}

// Every case there is for these services: the table's, then each service's own.
std::vector<Case> allCases(const std::vector<std::unique_ptr<Service>> &services)
{
    std::vector<Case> all = suiteCases();
    for (const auto &s : services)
        for (Case &c : s->ownCases()) all.push_back(std::move(c));
    return all;
}

// That every name --only gives is a case or a probe, of the table or of a target's service
// (each of `services`), and that it chooses some case; else throws std::runtime_error, a
// usage error for the reports to say.
void checkOnly(const Options &o, const std::vector<std::unique_ptr<Service>> &services)
{
    const std::vector<Case> all = allCases(services);
    std::string unknown;
    const bool none = selectFrom(all, o.only, unknown).empty();
    if (!unknown.empty()) throw std::runtime_error("no case or probe named '" + shownWord(unknown) + "' (see kest --list)");
    if (none) throw std::runtime_error("--only names no case (see kest --list)");
}

// The cases, the probes and how to run them, as the options say; or a usage status.
int planRun(const Options &o, RunPlan &plan)
{
    std::string unknown;
    plan.cases = selectCases(o.only, unknown);
    plan.only = o.only;
    // A name that only a service's own case has is known once the services are made.
    if (o.list) checkOnly(o, {});
    plan.probes = findProbeSetup(o.probes, plan.cases, std::chrono::seconds(o.timeoutSeconds));
    plan.rounds = o.rounds;
    plan.jobs = static_cast<unsigned>(o.jobs);
    plan.keep = o.keep;
    return exitPassed;
}

std::vector<TargetChoice> chosenTargets(const Options &o);

// Explore instead of the cases: the plan, read from the options, and the driver beside
// the probes; or a usage status.
int planExplore(const Options &o, RunPlan &plan, std::unique_ptr<ExplorePlan> &explore)
{
    explore = std::make_unique<ExplorePlan>();
    ExplorePlan &x = *explore;
    x.seed = o.seed.empty() ? (static_cast<std::uint64_t>(std::random_device{}()) << 20 ^ std::random_device{}()) % 1000000000
                            : std::stoull(o.seed);
    x.ops = static_cast<std::size_t>(o.ops);
    x.time = std::chrono::seconds(o.exploreSeconds);
    // Without a bound: long enough on one target to meet what a service does in its
    // common sequences; shorter each on several, which run side by side.
    if (o.ops == 0 && o.exploreSeconds == 0) x.time = std::chrono::seconds(chosenTargets(o).size() > 1 ? 5 : 20);
    x.saveDir = o.reproducers;
    if (o.replay.empty()) {
        struct stat st{};
        const int e = stat(x.saveDir.c_str(), &st) != 0 ? errno
                      : !S_ISDIR(st.st_mode)             ? ENOTDIR
                      : access(x.saveDir.c_str(), W_OK | X_OK) != 0 ? errno
                                                                     : 0;
        if (e != 0)
            throw std::runtime_error("cannot save reproducers in " + shownWord(x.saveDir) + ": " + std::strerror(e) +
                                     " (name a folder you may write to with --reproducers)");
    }
    if (!o.replay.empty()) {
        x.replay = readReproducer(o.replay, x.replayKind);
        x.replayFile = o.replay;
    }
    plan.probes = findProbeSetup(o.probes, {}, std::chrono::seconds(o.timeoutSeconds));
    const std::string driver = plan.probes.probesDir + "/kestexplore";
    if (access(driver.c_str(), X_OK) != 0)
        throw std::runtime_error("the explore driver " + shownWord(driver) + " is missing: reinstall kest, or name its folder with --probes");
    const std::chrono::seconds callLimit(o.timeoutGiven ? o.timeoutSeconds : 5);
    plan.instead = [&x, driver, callLimit](const std::string &name, const Service &service, const ProbeSetup &setup,
                                           const std::atomic<bool> &stop, RunListener &listener) {
        TempDir work("kest-explore");
        DriverSetup d{driver, setup.env, work.path(), callLimit};
        // Faults planted through the call tracer (KEST_FAULTS, for the tests and the bench)
        // reach the driver's calls as they reach the probes'.
        for (const std::string &e : setup.env)
            if (e.rfind("KEST_FAULTS=", 0) == 0 && !setup.traceLibrary.empty())
                d.env.push_back("LD_PRELOAD=" + setup.traceLibrary);
        return exploreTarget(x, name, service, d, stop, listener);
    };
    return exitPassed;
}

// The targets the options choose: the embedded server, named "plain", when none.
std::vector<TargetChoice> chosenTargets(const Options &o)
{
    std::vector<TargetChoice> chosen = o.targets;
    if (chosen.empty()) chosen.push_back({"plain", ServiceChoice{}});
    return chosen;
}

// Their names, a target alone's too, for the reports that always name it; none when the
// targets could not all be read or named.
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

// That every line of `own` (the operator's profile) names what can be: a case of the
// table or of a target's service, or a kind of finding kest explore can give.
void checkProfileCases(const Profile &own, const std::vector<std::unique_ptr<Service>> &services)
{
    if (own.entries.empty()) return;
    std::vector<std::string> cases;
    for (const Case &c : allCases(services)) cases.push_back(c.name);
    checkProfileNames(own, cases, isFindingKind);
}

// What is known of a target: what kest ships for it, then the operator's own; and, for a
// URL, the same with what kest knows of xrootd, should the service answer as xrootd.
struct TargetProfiles {
    Profile profile;
    std::optional<Profile> asXrootd;
};

// What is known of each target: for a configuration kest starts itself, what kest ships
// for it; for any, what kest ships for the client; for a URL that answers as xrootd, what
// kest ships for xrootd too (not with --profile none); then `own`, the operator's.
std::vector<TargetProfiles> targetProfiles(const Options &o, const Profile &own)
{
    std::vector<TargetProfiles> profiles;
    for (const TargetChoice &t : chosenTargets(o)) {
        const bool kestsOwn = !t.service.url && t.service.configFile.empty();
        TargetProfiles p{shippedProfile(kestsOwn ? t.service.kind : ""), std::nullopt};
        p.profile.add(own);
        if (t.service.url && o.profile != noProfile) {
            p.asXrootd = shippedProfile("xrootd");
            p.asXrootd->add(own);
        }
        profiles.push_back(std::move(p));
    }
    return profiles;
}

// The services of the targets, and the targets as the runner takes them: a target alone
// has no name.
std::vector<Target> makeTargets(const Options &o, std::vector<std::unique_ptr<Service>> &services,
                                const std::vector<TargetProfiles> &profiles)
{
    const std::vector<TargetChoice> chosen = chosenTargets(o);
    std::vector<Target> targets;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        services.push_back(makeService(chosen[i].service));
        const Profile *asXrootd = profiles[i].asXrootd ? &*profiles[i].asXrootd : nullptr;
        targets.push_back({chosen.size() == 1 ? "" : chosen[i].name, services.back().get(), &profiles[i].profile, asXrootd});
    }
    // What the client needs to reach them, for kest's own requests too: set before any
    // thread starts, as the environment may only change then.
    for (const auto &s : services) setInEnvironment(s->clientEnvironment());
    return targets;
}

// The reports asked for besides standard output, (format, path) in the formats' order.
std::vector<std::pair<std::string, std::string>> reportFiles(const Options &o)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const OutputFormat &f : outputFormats())
        if (auto path = o.files.find(f.name); path != o.files.end() && !path->second.empty())
            files.emplace_back(f.name, path->second);
    return files;
}

// What the writers are told: `traces` is whether standard output shows every call.
WriterSettings writerSettings(const Options &o, bool traces)
{
    return {traces, o.checkMode, o.warnNotes, targetNames(o)};
}

// A usage error, or an environment error before the run (a file the options name, the
// probes, a report that cannot be opened): the reports say why as they do for a target
// that cannot run; those that cannot be opened are left out.
int failedBeforeRun(const Options &o, const std::string &why)
{
    std::unique_ptr<ReportSet> reports;
    try {
        reports = std::make_unique<ReportSet>(o.format, writerSettings(o, false), reportFiles(o));
    } catch (const std::runtime_error &) {
        reports = std::make_unique<ReportSet>(o.format, writerSettings(o, false),
                                              std::vector<std::pair<std::string, std::string>>{});
    }
    return reports->failed(why);
}

// A name server that does not answer the look-ups of this host's own names, which every
// program of the run makes as it starts: said once, before the run, on standard error (a
// check's output is its status alone). The look-up is bounded: a healthy resolver answers
// it within milliseconds.
void noteSilentResolver(const Options &o, ReportSet &reports, double startSeconds)
{
    if (o.checkMode) return;
    const std::chrono::seconds limit(1);
    const std::string note = silentResolverNote(lookUpThisHost(limit), limit, startSeconds);
    if (!note.empty()) reports.serviceNote("", note);
}

} // namespace

int main(int argc, char **argv)
{
    const double startSeconds = secondsSinceStart(); // the libraries' look-ups of this host are part of it
    Options o;
    int status = exitPassed;
    if (!parseOptions(argc, argv, o, status)) return status;
    if (!o.badUsage.empty()) return failedBeforeRun(o, o.badUsage);
    if (o.listConfigs) return listConfigs(o);

    RunPlan plan;
    std::unique_ptr<ExplorePlan> explore;
    std::vector<TargetProfiles> profiles;
    std::vector<std::unique_ptr<Service>> services;
    std::vector<Target> targets;
    std::unique_ptr<ReportSet> reports;
    std::optional<Baseline> baseline;
    try {
        if (!o.inputError.empty()) throw std::runtime_error(o.inputError);
        if ((status = o.explore ? planExplore(o, plan, explore) : planRun(o, plan)) != exitPassed)
            return status;
        if (o.list) return listCases(o, plan.cases);
        if (!o.baseline.empty()) baseline = readBaseline(o.baseline);
        const Profile own = o.profile.empty() || o.profile == noProfile ? Profile{} : readProfileFile(o.profile);
        profiles = targetProfiles(o, own);
        plan.strict = o.strict;
        plan.strictServer = o.strictServer;
        // Taken before anything is made that a stop must clean up: the run's keys.
        takeStopSignals();
        targets = makeTargets(o, services, profiles);
        if (!o.explore) checkOnly(o, services);
        checkProfileCases(own, services);
        reports = std::make_unique<ReportSet>(o.format, writerSettings(o, o.trace), reportFiles(o));
        if (explore && !explore->replay && !o.checkMode)
            std::cerr << "kest explore: seed " << explore->seed << " (the same sequences again: --seed " << explore->seed
                      << ")\n";
        if (o.deadlineSeconds > 0) stopAtDeadline(std::chrono::seconds(o.deadlineSeconds));
    } catch (const std::runtime_error &e) {
        return failedBeforeRun(o, e.what());
    }

    noteSilentResolver(o, *reports, startSeconds);
    boundClientWaits();
    std::vector<RunOutcome> outcomes = runTargets(plan, targets, *reports, {stopRequested(), hurryRequested()});
    if (stopRequested() && !deadlineReached()) return interrupted(outcomes, targets, services, reports->check());
    std::vector<TargetResult> results;
    for (const RunOutcome &outcome : outcomes) {
        results.push_back(outcome.target);
        if (deadlineReached())
            results.back().stopped = "the deadline of " + std::to_string(o.deadlineSeconds) + " s was reached";
    }
    if (explore) completeMatrix(results);
    if (baseline) compareWithBaseline(results, *baseline);
    return reports->finish(results, baseline.has_value());
}
