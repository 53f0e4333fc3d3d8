#include "runner.hh"

#include "case_files.hh"
#include "service.hh"
#include "temp_dir.hh"
#include "text.hh"
#include "url.hh"

#include <algorithm>
#include <mutex>
#include <thread>

namespace kest {

namespace {

// How many cases run at once: as asked, else what suits the service, else one per core;
// never more than there are cases.
unsigned jobsFor(const RunPlan &plan, const Service &service)
{
    unsigned jobs = plan.jobs;
    if (jobs == 0) jobs = service.preferredJobs(plan.cases.size());
    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    return std::min<unsigned>(jobs, static_cast<unsigned>(std::max<std::size_t>(1, plan.cases.size())));
}

// Runs every case once, each on its own file, `jobs` at a time, telling the listener of
// each as it ends.
std::vector<CaseResult> runRound(const std::vector<Case> &cases, const std::vector<std::string> &fileUrls,
                                 const Service &service, const ProbeSetup &setup, unsigned jobs,
                                 RunListener &listener, RunState &state)
{
    const std::atomic<bool> &stop = state.stop;
    std::vector<CaseResult> results(cases.size());
    std::atomic<std::size_t> next{0};
    std::mutex telling;
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < jobs; ++w)
        workers.emplace_back([&] {
            for (std::size_t i; !stop && (i = next++) < cases.size();) {
                results[i] = runCase(cases[i], fileUrls[i], service, setup, state);
                if (!stop) {
                    std::lock_guard<std::mutex> lock(telling);
                    listener.caseEnded(results[i]);
                }
            }
        });
    for (auto &w : workers) w.join();
    return results;
}

// The rounds, once the service is up and checked.
TargetResult runRounds(const RunPlan &plan, const Service &service, const ProbeSetup &setup, RunListener &listener,
                       const StopSignals &signals, std::size_t &filesLeft)
{
    TargetResult target;
    target.service = service.description();
    target.rounds = plan.rounds;
    const unsigned jobs = jobsFor(plan, service);
    const std::string id = runId();
    auto report = [&](const std::string &line) { listener.problem(line); };
    // The watch greets a service that left a request unanswered, within the bound of a
    // request and at most 3 s: a service that answers at all answers a greeting at once.
    ServiceWatch watch(service.baseUrl(), std::min<std::chrono::milliseconds>(setup.timeout, std::chrono::seconds(3)));
    RunState state{signals.stop, watch};
    std::vector<std::vector<CaseResult>> rounds;
    auto started = std::chrono::steady_clock::now();
    for (int round = 1; round <= plan.rounds && !signals.stop; ++round) {
        std::vector<std::string> fileUrls = caseFileUrls(plan.cases, service.baseUrl(), id, round, plan.rounds);
        if (plan.rounds > 1) listener.roundStarted(round, plan.rounds);
        rounds.push_back(runRound(plan.cases, fileUrls, service, setup, jobs, listener, state));
        if (plan.keep && !signals.stop) target.keptFiles = keptCaseFiles(plan.cases, fileUrls, setup.requestSeconds(), report);
        else filesLeft += removeCaseFiles(plan.cases, fileUrls, setup.requestSeconds(), watch, signals.hurry, report);
    }
    target.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    target.cases = mergeRounds(rounds);
    return target;
}

} // namespace

RunOutcome runSuite(const RunPlan &plan, Service &service, RunListener &listener, const StopSignals &signals)
{
    RunOutcome outcome;
    outcome.target.service = service.description();
    try {
        TempDir traces("kest-traces");
        ProbeSetup setup = plan.probes;
        setup.traceDir = traces.path();
        service.start();
        if (!signals.stop) {
            for (const std::string &note : service.preflight(setup.requestSeconds())) listener.serviceNote(note);
            outcome.started = !signals.stop;
        }
        if (outcome.started) outcome.target = runRounds(plan, service, setup, listener, signals, outcome.filesLeft);
    } catch (const std::exception &e) {
        outcome.notRun = e.what();
    }
    service.stop();
    return outcome;
}

std::vector<CaseResult> mergeRounds(const std::vector<std::vector<CaseResult>> &rounds)
{
    if (rounds.empty()) return {};
    // Each round has files of its own: a message that names the file is compared with
    // the round's URL put back as the placeholder the case table writes.
    auto outcome = [](const CaseResult &r) {
        std::string o = std::string(verdictName(r.verdict)) + ", " + r.seenEnd.describe();
        std::string err = r.seenErr;
        if (!r.url.empty())
            for (std::size_t at; (at = err.find(r.url)) != std::string::npos;) err.replace(at, r.url.size(), "{url}");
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
            if (!kept || kept->verdict != Verdict::Fail) kept = &result; // the first failure stays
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
