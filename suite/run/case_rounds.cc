#include "run/case_rounds.hh"

#include "run/case_files.hh"
#include "run/server_log.hh"
#include "run/service_watch.hh"
#include "services/service.hh"
#include "tools/text.hh"
#include "tools/threads.hh"
#include "tools/url.hh"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kest {

// The limit of cases running at once, in all targets: a case enters before it starts and
// leaves when it ends. A set stop lets every waiter go.
class CaseRounds::Limit {
public:
    explicit Limit(unsigned count) : count_(count), free_(count) {}

    unsigned count() const { return count_; }

    // False when the run stops instead.
    bool enter(const std::atomic<bool> &stop)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (free_ == 0 && !stop) freed_.wait_for(lock, std::chrono::milliseconds(50));
        if (stop) return false;
        --free_;
        return true;
    }

    void leave()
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

namespace {

// How many cases of one target run at once: as asked, else what suits the service, else
// one per core; never more than there are cases.
unsigned jobsFor(const CasePlan &plan, const Service &service, std::size_t cases)
{
    unsigned jobs = plan.jobs;
    if (jobs == 0) jobs = service.preferredJobs(cases);
    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    return std::min<unsigned>(jobs, static_cast<unsigned>(std::max<std::size_t>(1, cases)));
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

} // namespace

CaseRounds::CaseRounds(CasePlan plan, const std::vector<Target> &targets) : plan_(std::move(plan))
{
    // Cases at once in all: as asked; else, alone, what suits its service; with several
    // targets, what the one that takes most would take alone, and never fewer than four a
    // core, so that the waits of some overlap the work of others.
    unsigned atOnce = plan_.jobs;
    if (atOnce == 0) {
        for (const Target &t : targets)
            atOnce = std::max(atOnce, jobsFor(plan_, *t.service, casesFor(*t.service).size()));
        if (targets.size() > 1) atOnce = std::max(atOnce, 4 * std::max(1u, std::thread::hardware_concurrency()));
    }
    limit_ = std::make_unique<Limit>(std::max(1u, atOnce));
}

CaseRounds::~CaseRounds() = default;

std::vector<Case> CaseRounds::casesFor(const Service &service) const
{
    std::vector<Case> cases = plan_.cases;
    std::string unknown; // a name no own case has may name a case of the table
    for (Case &c : selectFrom(service.ownCases(), plan_.only, unknown)) cases.push_back(std::move(c));
    return cases;
}

std::size_t CaseRounds::chosen(const Service &service) const { return casesFor(service).size(); }

TargetResult CaseRounds::run(const Target &t, const ProbeSetup &setup, const StopSignals &signals,
                             RunListener &listener, std::size_t &filesLeft)
{
    const std::string &name = t.name;
    const Service &service = *t.service;
    const std::vector<Case> cases = casesFor(service);
    TargetResult target;
    target.name = name;
    target.service = service.description();
    target.chosen = cases.size();
    const std::string id = runId();
    auto report = [&](const std::string &line) { listener.problem(name, line); };
    // The watch greets a service that left a request unanswered, within the bound of a
    // request and at most 3 s: a service that answers at all answers a greeting at once.
    ServiceWatch watch(service.checkBaseUrl(),
                       std::min<std::chrono::milliseconds>(setup.timeout, std::chrono::seconds(3)), service.logs());
    RunState state{signals.stop, watch};
    std::vector<std::vector<CaseResult>> rounds;
    // What the daemons log from here on, and what tells which case a line concerns.
    const ServerLogWatch serverLog(service.logs());
    std::vector<CaseClues> clues(cases.size());
    auto started = std::chrono::steady_clock::now();
    for (int round = 1; round <= plan_.rounds && !state.stop; ++round) {
        const std::vector<std::string> urls = caseFileUrls(cases, service.baseUrl(), id, round, plan_.rounds),
                                       checks = caseFileUrls(cases, service.checkBaseUrl(), id, round, plan_.rounds);
        std::vector<CaseFile> files;
        for (std::size_t i = 0; i < urls.size(); ++i) files.push_back({urls[i], checks[i]});
        if (plan_.rounds > 1) listener.roundStarted(name, round, plan_.rounds);
        // Every case once, each on its own file, so many at a time (each within the limit:
        // never more workers than it lets in); a case the run stops before it starts is not run.
        std::vector<CaseResult> results(cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) results[i] = notRun(cases[i]);
        std::atomic<std::size_t> next{0};
        runOnThreads(std::min(jobsFor(plan_, service, cases.size()), limit_->count()), [&] {
            for (std::size_t i; !state.stop && (i = next++) < cases.size();) {
                if (!limit_->enter(state.stop)) break;
                results[i] = runCase(cases[i], files[i], service, setup, state);
                // Against what the target's profile knows, the file still there to check
                // how a known failure failed.
                if (t.profile)
                    judgeCaseAgainstProfile(
                        *t.profile, name, cases[i],
                        [&](const Case &deviated) {
                            return rejudgeCase(deviated, results[i], files[i], service, setup, state);
                        },
                        results[i], plan_.strict);
                limit_->leave();
                if (!state.stop) listener.caseEnded(name, results[i]);
            }
        });
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (results[i].probePid > 0) clues[i].pids.push_back(results[i].probePid);
            if (cases[i].givesUrl) clues[i].files.push_back(caseFileName(urls[i]));
        }
        // A round cut short by a stop is kept only when it is the first: its cases that ran
        // are what there is to say.
        if (!state.stop || rounds.empty()) rounds.push_back(std::move(results));
        const std::uint16_t limit = setup.requestSeconds();
        if (plan_.keep && !state.stop) target.keptFiles = keptCaseFiles(cases, checks, limit, report);
        else filesLeft += removeCaseFiles(cases, checks, limit, watch, signals.hurry,
                                           !service.stoppedOnExit().empty(), report);
    }
    target.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    target.cases = mergeRounds(rounds);
    target.rounds = static_cast<int>(rounds.size()); // a stop (the deadline) may leave fewer than planned
    // Read once the files are gone: what removing them made the server log is the run's.
    AttributedLines lines = attributeServerLines(serverLog.newLines(), clues, kestsOwnClients(service));
    for (std::size_t i = 0; i < target.cases.size(); ++i) {
        target.cases[i].serverLines = std::move(lines.cases[i]);
        judgeServerLines(target.cases[i], plan_.strictServer);
    }
    target.serverLines = std::move(lines.target);
    return target;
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
