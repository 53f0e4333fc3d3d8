#include "run/runner.hh"

#include "services/service.hh"
#include "tools/process.hh"
#include "tools/temp_dir.hh"
#include "tools/text.hh"
#include "tools/threads.hh"

#include <algorithm>
#include <memory>
#include <thread>

namespace kest {

namespace {

// The probes' environment for a service: the run's, with what its client needs.
ProbeSetup setupFor(const ProbeSetup &probes, const Service &service, const std::string &traceDir)
{
    ProbeSetup setup = probes;
    setup.traceDir = traceDir;
    setup.env = withSettings(std::move(setup.env), service.clientEnvironment());
    return setup;
}

// One target's whole run: start and check its service, the work, stop.
RunOutcome runTarget(const Target &t, const ProbeSetup &probes, const std::string &traceDir, TargetWork &work,
                     RunListener &listener, const StopSignals &signals)
{
    Service &service = *t.service;
    RunOutcome outcome;
    outcome.target.name = t.name;
    outcome.target.service = service.description();
    if (signals.stop) { // the stop came before its turn
        outcome.target.notRun = "the run was stopped before this target began";
        return outcome;
    }
    outcome.tried = true;
    Target judged = t; // as its cases are judged
    bool done = false;  // the work gave the target's result
    try {
        const ProbeSetup setup = setupFor(probes, service, traceDir);
        service.start();
        if (!signals.stop) {
            for (const std::string &note : service.preflight(setup.requestSeconds())) listener.serviceNote(t.name, note);
            outcome.up = !signals.stop;
        }
        // A service that answers as xrootd is judged by what is known of xrootd too, and
        // its report says so.
        const std::string version = service.xrootdVersion();
        std::string asXrootd;
        if (outcome.up && t.asXrootd && !version.empty()) {
            judged.profile = t.asXrootd;
            asXrootd = " (answers as xrootd " + oneLine(version) + ": what kest knows of xrootd holds for it too)";
        }
        if (outcome.up) {
            outcome.target = work.run(judged, setup, signals, listener, outcome.filesLeft);
            done = true;
        }
        outcome.target.service += asXrootd;
    } catch (const std::exception &e) {
        outcome.target.notRun = e.what();
    }
    if (!done) outcome.target.chosen = work.chosen(service);
    service.stop();
    if (!signals.stop) listener.targetEnded(outcome.target);
    return outcome;
}

} // namespace

std::vector<RunOutcome> runTargets(const ProbeSetup &probes, TargetWork &work, const std::vector<Target> &targets,
                                   RunListener &listener, const StopSignals &signals)
{
    std::vector<RunOutcome> outcomes(targets.size());
    std::unique_ptr<TempDir> traces;
    try {
        traces = std::make_unique<TempDir>("kest-traces");
    } catch (const std::exception &e) {
        for (std::size_t i = 0; i < targets.size(); ++i) {
            outcomes[i].target.name = targets[i].name;
            outcomes[i].target.service = targets[i].service->description();
            outcomes[i].target.notRun = e.what();
        }
        return outcomes;
    }
    // Targets at once: enough that bring-ups and waits overlap, and a bounded number of
    // threads however many targets there are; a further target waits for one to end.
    const unsigned lanes = std::max(16u, 4 * std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<std::size_t> next{0};
    runOnThreads(static_cast<unsigned>(std::min<std::size_t>(targets.size(), lanes)), [&] {
        for (std::size_t i; (i = next++) < targets.size();)
            outcomes[i] = runTarget(targets[i], probes, traces->path(), work, listener, signals);
    });
    return outcomes;
}

} // namespace kest
