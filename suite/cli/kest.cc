// kest: runs the probes against a storage service, judges what each leaves behind, and
// tells the operator whether the service does what POSIX promises.
//
// main reads the options and wires the parts: the cases and probes chosen, the services,
// the reports; the runner does the run.
#include "cli/baseline.hh"
#include "cli/interrupt.hh"
#include "cli/merge.hh"
#include "cli/options.hh"
#include "cli/plan.hh"
#include "explore/fault_cases.hh"
#include "cases/profile.hh"
#include "report/nagios.hh"
#include "report/report_set.hh"
#include "run/probe_setup.hh"
#include "run/runner.hh"
#include "services/service.hh"
#include "tools/host_lookup.hh"
#include "tools/process.hh"
#include "tools/remote.hh"
#include "tools/temp_dir.hh"
#include "tools/text.hh"

#include <cstdio>
#include <iostream>
#include <optional>

namespace {

using namespace kest;

// The last line of a run stopped by a signal: what was stopped, and what remains once the
// services (and the folders they own: keys, certificates) are gone.
int interrupted(const std::vector<RunOutcome> &outcomes, const std::vector<Target> &targets,
                std::vector<std::unique_ptr<Service>> &services, bool check)
{
    std::vector<std::string> running, starting; // what kest started, by whether its cases had begun
    bool anyStarted = false, urls = false;
    std::size_t files = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!outcomes[i].tried) continue; // the stop came before its turn
        anyStarted = anyStarted || outcomes[i].up;
        std::string what = targets[i].service->stoppedOnExit(); // "" when kest started nothing
        if (what.empty()) { // the files of an embedded service go with its folder
            urls = true;
            files += outcomes[i].filesLeft;
            continue;
        }
        if (targets.size() > 1) what = targets[i].name;
        (outcomes[i].up ? running : starting).push_back(what);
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

// The cases a run with these options makes, the fault cases after the table's with --faults.
int listCases(const Options &o, const std::vector<Case> &cases)
{
    for (const auto &c : cases) std::printf("%-26s %-12s %s\n", c.name.c_str(), c.probe.c_str(), c.what.c_str());
    if (o.faults)
        for (const FaultCase &f : chosenFaultCases(o.only))
            std::printf("%-26s %-12s %s\n", f.name.c_str(), "kestexplore", f.what.c_str());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? exitPassed
                                                              : usageError("cannot write the list", o.checkMode);
}

int listConfigs(const Options &o)
{
    for (const auto &k : serviceKinds()) std::printf("%-8s %s\n", k.name.c_str(), k.about.c_str());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? exitPassed
                                                              : usageError("cannot write the list", o.checkMode);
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
        if (o.faults || !o.replay.empty()) services.back()->prepareFaults(); // a reproducer may make faults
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

// kest merge: the reports read and written again as one, in the formats asked for.
int merged(const Options &o)
{
    std::vector<TargetResult> results;
    std::unique_ptr<ReportSet> reports;
    try {
        results = mergeReports(o.reports);
        std::vector<std::string> names;
        for (const TargetResult &t : results) names.push_back(t.name);
        reports = std::make_unique<ReportSet>(o.format, WriterSettings{false, o.checkMode, o.warnNotes, names},
                                              reportFiles(o));
    } catch (const std::runtime_error &e) {
        return failedBeforeRun(o, e.what());
    }
    return reports->finish(results, false);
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
    if (o.merge) return merged(o);

    CasePlan cases;
    ProbeSetup probes;
    std::unique_ptr<TargetWork> work;
    const explore::ExploreWork *exploring = nullptr;
    std::vector<TargetProfiles> profiles;
    std::vector<std::unique_ptr<Service>> services;
    std::vector<Target> targets;
    std::unique_ptr<ReportSet> reports;
    std::optional<Baseline> baseline;
    try {
        if (!o.inputError.empty()) throw std::runtime_error(o.inputError);
        const std::chrono::seconds timeout(o.timeoutSeconds);
        if (o.explore) {
            probes = findProbeSetup(o.probes, {}, timeout);
            auto explore = explore::planExplore(exploreRequest(o, probes.probesDir));
            exploring = explore.get();
            work = std::move(explore);
        } else {
            cases = casePlan(o);
            // A name that only a service's own case has is known once the services are made.
            if (o.list) checkOnly(o, {});
            probes = findProbeSetup(o.probes, cases.cases, timeout);
        }
        if (o.list) return listCases(o, cases.cases);
        if (!o.baseline.empty()) baseline = readBaseline(o.baseline);
        const Profile own = o.profile.empty() || o.profile == noProfile ? Profile{} : readProfileFile(o.profile);
        profiles = targetProfiles(o, own);
        // Taken before anything is made that a stop must clean up: the run's keys.
        takeStopSignals();
        targets = makeTargets(o, services, profiles);
        if (!o.explore) {
            checkOnly(o, services);
            work = std::make_unique<CaseRounds>(cases, targets);
            if (o.faults) // the fault cases after the others, each on its service alone
                work = std::make_unique<explore::FaultCases>(std::move(work), chosenFaultCases(o.only),
                                                             probes.probesDir + "/kestexplore", o.strict);
        }
        checkProfileCases(own, services);
        reports = std::make_unique<ReportSet>(o.format, writerSettings(o, o.trace), reportFiles(o));
        if (exploring && !exploring->plan().replay && !exploring->plan().replayRound && !o.checkMode)
            std::cerr << "kest explore: seed " << exploring->plan().seed
                      << " (the same sequences again: --seed " << exploring->plan().seed << ")\n";
        if (o.deadlineSeconds > 0) stopAtDeadline(std::chrono::seconds(o.deadlineSeconds));
    } catch (const std::runtime_error &e) {
        return failedBeforeRun(o, e.what());
    }

    noteSilentResolver(o, *reports, startSeconds);
    boundClientWaits();
    std::vector<RunOutcome> outcomes = runTargets(probes, *work, targets, *reports, {stopRequested(), hurryRequested()});
    if (stopRequested() && !deadlineReached()) return interrupted(outcomes, targets, services, reports->check());
    std::vector<TargetResult> results;
    for (const RunOutcome &outcome : outcomes) {
        results.push_back(outcome.target);
        if (deadlineReached())
            results.back().stopped = "the deadline of " + std::to_string(o.deadlineSeconds) + " s was reached";
    }
    work->finish(results);
    if (baseline) compareWithBaseline(results, *baseline);
    return reports->finish(results, baseline.has_value());
}
