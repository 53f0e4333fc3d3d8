#include "run/runner.hh"

#include "run/case_files.hh"
#include "run/server_log.hh"
#include "services/service.hh"
#include "tools/process.hh"
#include "tools/temp_dir.hh"
#include "tools/text.hh"
#include "tools/threads.hh"
#include "tools/url.hh"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kest {

namespace {

// The cases running at once, in all targets: a case takes a slot before it starts and
// gives it back when it ends. A set stop lets every waiter go.
class Slots {
public:
    explicit Slots(unsigned count) : count_(count), free_(count) {}

    unsigned count() const { return count_; }

    // False when the run stops instead.
    bool take(const std::atomic<bool> &stop)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (free_ == 0 && !stop) freed_.wait_for(lock, std::chrono::milliseconds(50));
        if (stop) return false;
        --free_;
        return true;
    }

    void give()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++free_;
        freed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    const unsigned count_;
    unsigned free_;
};

// How many cases of one target run at once: as asked, else what suits the service, else
// one per core; never more than there are cases.
unsigned jobsFor(const RunPlan &plan, const Service &service, std::size_t cases)
{
    unsigned jobs = plan.jobs;
    if (jobs == 0) jobs = service.preferredJobs(cases);
    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    return std::min<unsigned>(jobs, static_cast<unsigned>(std::max<std::size_t>(1, cases)));
}

// The cases of one target: the plan's, then those of the service's own that --only chose.
std::vector<Case> casesFor(const RunPlan &plan, const Service &service)
{
    std::vector<Case> cases = plan.cases;
    std::string unknown; // a name no own case has may name a case of the table
    for (Case &c : selectFrom(service.ownCases(), plan.only, unknown)) cases.push_back(std::move(c));
    return cases;
}

// A case that did not run because the run was stopped first.
CaseResult notRun(const Case &c)
{
    CaseResult r;
    r.name = c.name;
    r.probe = c.probe;
    r.what = c.what;
    r.expectedEnd = c.end;
    r.expectedErr = c.err;
    r.reasons = {"not run: the run was stopped first"};
    return r;
}

// What one target's run shares with the others: the slots, the listener, the signals.
struct Shared {
    const RunPlan &plan;
    Slots &slots;
    RunListener &listener;
    const StopSignals &signals;
};

// A finding of a plan that runs instead of the rounds (kest explore), judged against what
// its target's profile knows, when it has one.
void judgeFinding(const Target &t, const RunPlan &plan, CaseResult &r)
{
    if (t.profile) judgeFindingAgainstProfile(*t.profile, t.name, r, plan.strict);
}

// Tells the run's listener of each finding judged against the target's profile: what a
// plan that runs instead of the rounds reports as it goes.
class JudgingListener : public RunListener {
public:
    JudgingListener(const Target &target, const RunPlan &plan, RunListener &to) : target_(target), plan_(plan), to_(to) {}
    void serviceNote(const std::string &target, const std::string &line) override { to_.serviceNote(target, line); }
    void roundStarted(const std::string &target, int round, int rounds) override { to_.roundStarted(target, round, rounds); }
    void caseEnded(const std::string &target, const CaseResult &result) override
    {
        CaseResult judged = result;
        judgeFinding(target_, plan_, judged);
        to_.caseEnded(target, judged);
    }
    void problem(const std::string &target, const std::string &line) override { to_.problem(target, line); }
    void targetEnded(const TargetResult &result) override { to_.targetEnded(result); }

private:
    const Target &target_;
    const RunPlan &plan_;
    RunListener &to_;
};

// Runs every case once, each on its own file, `jobs` at a time (and a slot each: never
// more workers than slots), telling the listener of each as it ends.
std::vector<CaseResult> runRound(const Target &t, const std::vector<Case> &cases, const std::vector<CaseFile> &files,
                                 const ProbeSetup &setup, RunState &state, Shared &shared)
{
    const std::string &name = t.name;
    const Service &service = *t.service;
    // A case the run stops before it starts is reported as not run.
    std::vector<CaseResult> results(cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) results[i] = notRun(cases[i]);
    std::atomic<std::size_t> next{0};
    runOnThreads(std::min(jobsFor(shared.plan, service, cases.size()), shared.slots.count()), [&] {
        for (std::size_t i; !state.stop && (i = next++) < cases.size();) {
            if (!shared.slots.take(state.stop)) break;
            results[i] = runCase(cases[i], files[i], service, setup, state);
            // Against what the target's profile knows, the file still there to check how
            // a known failure failed.
            if (t.profile)
                judgeCaseAgainstProfile(
                    *t.profile, name, cases[i],
                    [&](const Case &deviated) { return rejudgeCase(deviated, results[i], files[i], service, setup, state); },
                    results[i], shared.plan.strict);
            shared.slots.give();
            if (!state.stop) shared.listener.caseEnded(name, results[i]);
        }
    });
    return results;
}

// The rounds, once the service is up and checked.
TargetResult runRounds(const Target &t, const std::vector<Case> &cases, const ProbeSetup &setup, Shared &shared,
                       std::size_t &filesLeft)
{
    const std::string &name = t.name;
    const Service &service = *t.service;
    const RunPlan &plan = shared.plan;
    TargetResult target;
    target.name = name;
    target.service = service.description();
    const std::string id = runId();
    auto report = [&](const std::string &line) { shared.listener.problem(name, line); };
    // The watch greets a service that left a request unanswered, within the bound of a
    // request and at most 3 s: a service that answers at all answers a greeting at once.
    ServiceWatch watch(service.checkBaseUrl(),
                       std::min<std::chrono::milliseconds>(setup.timeout, std::chrono::seconds(3)), service.logs());
    RunState state{shared.signals.stop, watch};
    std::vector<std::vector<CaseResult>> rounds;
    // What the daemons log from here on, and what tells which case a line concerns.
    const ServerLogWatch serverLog(service.logs());
    std::vector<CaseClues> clues(cases.size());
    auto started = std::chrono::steady_clock::now();
    for (int round = 1; round <= plan.rounds && !state.stop; ++round) {
        const std::vector<std::string> urls = caseFileUrls(cases, service.baseUrl(), id, round, plan.rounds),
                                       checks = caseFileUrls(cases, service.checkBaseUrl(), id, round, plan.rounds);
        std::vector<CaseFile> files;
        for (std::size_t i = 0; i < urls.size(); ++i) files.push_back({urls[i], checks[i]});
        if (plan.rounds > 1) shared.listener.roundStarted(name, round, plan.rounds);
        std::vector<CaseResult> results = runRound(t, cases, files, setup, state, shared);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (results[i].probePid > 0) clues[i].pids.push_back(results[i].probePid);
            if (cases[i].givesUrl) clues[i].files.push_back(caseFileName(urls[i]));
        }
        // A round cut short by a stop is kept only when it is the first: its cases that ran
        // are what there is to say.
        if (!state.stop || rounds.empty()) rounds.push_back(std::move(results));
        const std::uint16_t limit = setup.requestSeconds();
        if (plan.keep && !state.stop) target.keptFiles = keptCaseFiles(cases, checks, limit, report);
        else filesLeft += removeCaseFiles(cases, checks, limit, watch, shared.signals.hurry,
                                           !service.stoppedOnExit().empty(), report);
    }
    target.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    target.cases = mergeRounds(rounds);
    target.rounds = static_cast<int>(rounds.size()); // a stop (the deadline) may leave fewer than planned
    // Read once the files are gone: what removing them made the server log is the run's.
    AttributedLines lines = attributeServerLines(serverLog.newLines(), clues, kestsOwnClients(service));
    for (std::size_t i = 0; i < target.cases.size(); ++i) {
        target.cases[i].serverLines = std::move(lines.cases[i]);
        judgeServerLines(target.cases[i], plan.strictServer);
    }
    target.serverLines = std::move(lines.target);
    return target;
}

// The probes' environment for a service: the run's, with what its client needs.
ProbeSetup setupFor(const RunPlan &plan, const Service &service, const std::string &traceDir)
{
    ProbeSetup setup = plan.probes;
    setup.traceDir = traceDir;
    setup.env = withSettings(std::move(setup.env), service.clientEnvironment());
    return setup;
}

// One target's whole run: start and check its service, the rounds, stop.
RunOutcome runTarget(const Target &t, const std::string &traceDir, Shared &shared)
{
    Service &service = *t.service;
    RunOutcome outcome;
    outcome.target.name = t.name;
    outcome.target.service = service.description();
    if (shared.signals.stop) { // the stop came before its turn
        outcome.target.notRun = "the run was stopped before this target began";
        return outcome;
    }
    outcome.begun = true;
    Target judged = t; // as its cases are judged
    std::vector<Case> cases = shared.plan.cases;
    try {
        ProbeSetup setup = setupFor(shared.plan, service, traceDir);
        cases = casesFor(shared.plan, service);
        service.start();
        if (!shared.signals.stop) {
            for (const std::string &note : service.preflight(setup.requestSeconds()))
                shared.listener.serviceNote(t.name, note);
            outcome.started = !shared.signals.stop;
        }
        // A service that answers as xrootd is judged by what is known of xrootd too, and
        // its report says so.
        const std::string version = service.xrootdVersion();
        std::string asXrootd;
        if (outcome.started && t.asXrootd && !version.empty()) {
            judged.profile = t.asXrootd;
            asXrootd = " (answers as xrootd " + oneLine(version) + ": what kest knows of xrootd holds for it too)";
        }
        if (outcome.started && shared.plan.instead) {
            JudgingListener judging(judged, shared.plan, shared.listener);
            outcome.target = shared.plan.instead(t.name, service, setup, shared.signals.stop, judging);
            for (CaseResult &r : outcome.target.cases) judgeFinding(judged, shared.plan, r);
        } else if (outcome.started) {
            outcome.target = runRounds(judged, cases, setup, shared, outcome.filesLeft);
        }
        outcome.target.service += asXrootd;
    } catch (const std::exception &e) {
        outcome.target.notRun = e.what();
    }
    if (!shared.plan.instead) outcome.target.chosen = cases.size();
    service.stop();
    if (!shared.signals.stop) shared.listener.targetEnded(outcome.target);
    return outcome;
}

} // namespace

std::vector<RunOutcome> runTargets(const RunPlan &plan, const std::vector<Target> &targets, RunListener &listener,
                                   const StopSignals &signals)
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
    // Cases at once in all: as asked; else, alone, what suits its service; with several
    // targets, what the one that takes most would take alone, and never fewer than four a
    // core, so that the waits of some overlap the work of others.
    unsigned slots = plan.jobs;
    if (slots == 0) {
        for (const Target &t : targets)
            slots = std::max(slots, jobsFor(plan, *t.service, casesFor(plan, *t.service).size()));
        if (targets.size() > 1) slots = std::max(slots, 4 * std::max(1u, std::thread::hardware_concurrency()));
    }
    Slots shared(std::max(1u, slots));
    Shared run{plan, shared, listener, signals};
    // Targets at once: enough that bring-ups and waits overlap, and a bounded number of
    // threads however many targets there are; a further target waits for one to end.
    const unsigned lanes = std::max(16u, 4 * std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<std::size_t> next{0};
    runOnThreads(static_cast<unsigned>(std::min<std::size_t>(targets.size(), lanes)), [&] {
        for (std::size_t i; (i = next++) < targets.size();) outcomes[i] = runTarget(targets[i], traces->path(), run);
    });
    return outcomes;
}

std::vector<CaseResult> mergeRounds(const std::vector<std::vector<CaseResult>> &rounds)
{
    if (rounds.empty()) return {};
    // Each round has files of its own: a message that names the file is compared with
    // the round's URL put back as the placeholder the case table writes.
    auto outcome = [](const CaseResult &r) {
        std::string o = std::string(verdictName(r.verdict)) + ", " + r.seenEnd.describe();
        const std::string err = replaceAll(r.seenErr, r.url, "{url}");
        if (!err.empty()) o += ", standard error " + quoted(err);
        return o;
    };
    std::vector<CaseResult> merged;
    for (std::size_t i = 0; i < rounds.front().size(); ++i) {
        // Each distinct outcome in the order first seen, with the rounds that gave it.
        std::vector<std::pair<std::string, std::string>> seen;
        const CaseResult *kept = nullptr; // the first failed round, else the last
        for (std::size_t r = 0; r < rounds.size(); ++r) {
            const CaseResult &result = rounds[r].at(i);
            std::string o = outcome(result);
            auto it = std::find_if(seen.begin(), seen.end(), [&](const auto &s) { return s.first == o; });
            if (it == seen.end()) seen.emplace_back(o, std::to_string(r + 1));
            else it->second += ", " + std::to_string(r + 1);
            // The first failure stays, known or not.
            if (!kept || !(failing(kept->verdict) || kept->verdict == Verdict::XFail)) kept = &result;
        }
        CaseResult m = *kept;
        if (seen.size() > 1) {
            std::string why = "outcome changed between rounds:";
            for (std::size_t k = 0; k < seen.size(); ++k)
                why += std::string(k ? ";" : "") + " " + seen[k].first + " in round" +
                       (seen[k].second.find(',') != std::string::npos ? "s " : " ") + seen[k].second;
            m.reasons.insert(m.reasons.begin(), why);
            m.verdict = Verdict::Fail;
        }
        merged.push_back(std::move(m));
    }
    return merged;
}

} // namespace kest
