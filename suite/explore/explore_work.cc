/*
 * Turns a command line's request into a plan and carries it out on a target. planExplore checks
 * what can be checked early and builds the work; run then replays a saved shared round, explores
 * on the calling thread, or starts one thread per client. Client threads park after their own
 * share while the calling thread takes their drivers through the shared files. Findings are judged
 * twice: on a copy for the listener, and in the result returned.
 */
#include "explore/explore_work.hh"

#include "explore/driver_run.hh"
#include "explore/reproducer.hh"
#include "explore/shared_explore.hh"
#include "explore/shares.hh"
#include "run/service_watch.hh"
#include "services/faults.hh"
#include "services/service.hh"
#include "tools/environment.hh"
#include "tools/text.hh"
#include "tools/url.hh"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kest::explore {

using kestexplore::Action;
using kestexplore::Op;
using kestexplore::Verb;

namespace {

// Tells the run's listener of each finding once it is judged against what the target's
// profile knows.
class JudgingListener : public RunListener {
public:
    JudgingListener(const Target &target, bool strict, RunListener &to) : target_(target), strict_(strict), to_(to) {}
    void serviceNote(const std::string &target, const std::string &line) override { to_.serviceNote(target, line); }
    void roundStarted(const std::string &target, int round, int rounds) override { to_.roundStarted(target, round, rounds); }
    void caseEnded(const std::string &target, const CaseResult &result) override
    {
        CaseResult judged = result;
        judge(target_, strict_, judged);
        to_.caseEnded(target, judged);
    }
    void problem(const std::string &target, const std::string &line) override { to_.problem(target, line); }
    void targetEnded(const TargetResult &result) override { to_.targetEnded(result); }

    // A finding against what the target's profile knows, when it has one.
    static void judge(const Target &t, bool strict, CaseResult &r)
    {
        if (t.profile) judgeFindingAgainstProfile(*t.profile, t.name, r, strict);
    }

private:
    const Target &target_;
    const bool strict_;
    RunListener &to_;
};

// The faults the service can suffer, one of each verb and action, as exploring draws them.
std::vector<Op> faultMenu(const Faults &faults)
{
    // Lists eleven candidates, two verbs times three actions and five single verbs, then drops
    // those for which cannot() returns a text. An empty menu makes exploreTarget draw no faults.
    std::vector<Op> menu;
    for (Verb verb : {Verb::Server, Verb::Origin})
        for (Action action : {Action::Kill, Action::Restart, Action::Pause}) {
            Op op{verb};
            op.action = action;
            op.offset = action == Action::Pause ? 1 : 0;
            menu.push_back(op);
        }
    menu.push_back(Op{Verb::Disk});
    menu.push_back(Op{Verb::Rollback});
    menu.push_back(Op{Verb::Rewrite});
    menu.push_back(Op{Verb::Cut});
    menu.push_back(Op{Verb::Stall});
    menu.erase(std::remove_if(menu.begin(), menu.end(), [&](const Op &op) { return !faults.cannot(op).empty(); }),
               menu.end());
    return menu;
}

} // namespace

// A count of 0 is raised to 1, because run takes shares.front() and would otherwise read an empty
// vector.
ExploreWork::ExploreWork(ExplorePlan plan, std::string driver, std::chrono::seconds callLimit, bool strict,
                         std::size_t together)
    : plan_(std::move(plan)), driver_(std::move(driver)), callLimit_(callLimit), strict_(strict),
      together_(std::max<std::size_t>(together, 1))
{
}

TargetResult ExploreWork::run(const Target &t, const ProbeSetup &setup, const StopSignals &signals,
                              RunListener &listener, std::size_t & /*filesLeft: each sequence removes its own*/)
{
    DriverSetup d{driver_, setup.env, callLimit_};
    // Faults planted through the call tracer (KEST_FAULTS, for the tests and the bench)
    // reach the driver's calls as they reach the probes'.
    for (const std::string &e : setup.env)
        if (e.rfind("KEST_FAULTS=", 0) == 0 && !setup.traceLibrary.empty())
            d.env.push_back("LD_PRELOAD=" + setup.traceLibrary);
    JudgingListener judging(t, strict_, listener);
    // Comes before the fault setup, so the drivers of a replayed round get no faults and keep the
    // plain call limit.
    if (plan_.replayRound) return replayShared(t, d, signals, judging);
    ExplorePlan base = plan_;
    const bool replaysFaults = plan_.replay && std::any_of(plan_.replay->begin(), plan_.replay->end(), [](const Op &op) {
                                   return kestexplore::isFault(op.verb);
                               });
    // Without a service that can suffer faults, exploring goes on after a note, but a replay that
    // contains faults throws, as its sequence could not run as saved.
    if (plan_.faults || replaysFaults) {
        if (Faults *f = t.service->faults()) {
            d.faults = f;
            d.env = withSettings(d.env, faultClientBounds());
            // Only ever raises the limit: a longer one from the command line is kept.
            d.callLimit = std::max(d.callLimit, faultCallLimit);
            if (plan_.faults) base.faultMenu = faultMenu(*f);
        } else if (replaysFaults) {
            throw ServiceError("the reproducer makes faults, and kest makes faults only to a service it started: "
                               "replay it on a configuration of kest's own (--config)");
        } else {
            listener.serviceNote(t.name, "no faults: kest makes faults only to a service it started");
        }
    }
    // Each client is a driver of its own (its own process, connections and files), all
    // at once; their shares are joined into the target's one result.
    std::vector<std::unique_ptr<DriverRunner>> drivers;
    for (std::size_t k = 0; k < together_; ++k) drivers.push_back(std::make_unique<DriverRunner>(d));
    // Client k writes slot k alone and the vectors keep their size, so the writes need no lock;
    // the calling thread reads them after seeing the full count under the mutex.
    std::vector<TargetResult> shares(together_);
    std::vector<std::exception_ptr> failed(together_);
    // A driver lives as long as the thread that started it: each client's thread, once it
    // explored, waits until the rounds on shared files, which its driver takes part in, are
    // over.
    std::mutex mutex;
    // Carries two signals, a client done and the rounds over, hence notify_all: waking a single
    // waiter could pick a parked client and leave the calling thread asleep.
    std::condition_variable changed;
    std::size_t explored = 0;
    bool over = false;
    auto explore = [&](std::size_t k) {
        try {
            ExplorePlan plan = base;
            // A single client keeps the plan's own numbers, since the plan may already be a share
            // such as 2 of 3. With three clients, k = 0, 1, 2 become clients 1, 2, 3 of 3.
            if (together_ > 1) {
                plan.client = k + 1;
                plan.clients = together_;
            }
            shares[k] = exploreTarget(plan, t.name, *t.service, *drivers[k], signals.stop, judging);
            for (CaseResult &r : shares[k].cases) JudgingListener::judge(t, strict_, r);
        } catch (...) {
            // An exception leaving a thread's function would end the whole process, so it is kept
            // here and rethrown on the calling thread.
            failed[k] = std::current_exception();
        }
        // A lone client runs on the calling thread, where nobody would set over and the wait below
        // would not end.
        if (together_ == 1) return;
        std::unique_lock<std::mutex> lock(mutex);
        // A failed client counts too, otherwise the calling thread would wait for it for good.
        ++explored;
        changed.notify_all();
        changed.wait(lock, [&] { return over; });
    };
    if (together_ == 1) {
        explore(0);
        if (failed.front()) std::rethrow_exception(failed.front());
        return std::move(shares.front());
    }
    std::vector<std::thread> clients;
    for (std::size_t k = 0; k < together_; ++k) clients.emplace_back(explore, k);
    // Lets the parked clients go and joins them. It must run once on each way out: destroying a
    // joinable thread terminates the process, and a second join throws.
    auto release = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            over = true;
        }
        changed.notify_all();
        for (std::thread &c : clients) c.join();
    };
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return explored == together_; });
    }
    for (const std::exception_ptr &e : failed)
        if (e) {
            release();
            std::rethrow_exception(e);
        }
    // Then the files they share, the same clients taking turns on each; what those rounds
    // ran and found is told with the first client's share.
    std::set<std::string> found;
    for (const TargetResult &share : shares)
        for (const auto &s : share.explored->shares) found.insert(s.found.begin(), s.found.end());
    std::vector<StepRunner *> steppers;
    for (auto &driver : drivers) steppers.push_back(driver.get());
    SharedExploring shared;
    try {
        // Runs on this thread while the clients are parked, so no driver serves two threads at
        // once. It is given plan_, not base, so the fault menu drawn up above does not reach it.
        shared = exploreShared(plan_, t.name, *t.service, steppers, found, signals.stop, judging);
    } catch (...) {
        release();
        throw;
    }
    release();
    TargetResult &first = shares.front();
    first.explored->sharedRounds = shared.rounds;
    first.explored->sharedSteps = shared.steps;
    if (!shared.fault.empty()) {
        // When exploring, exploreTarget puts its summary case first, so front() is the case that
        // turns to a failure if the shared rounds met a fault.
        first.cases.front().verdict = Verdict::Fail;
        first.cases.front().reasons.push_back(std::string(ServiceWatch::fault) + ": " + shared.fault);
    }
    for (CaseResult &c : shared.findings) {
        JudgingListener::judge(t, strict_, c);
        first.cases.push_back(std::move(c));
    }
    const std::vector<std::string> kinds = sharedKinds();
    // Added whether or not a round found anything, so that completeMatrix can give this target a
    // pass for a shared kind that showed on another.
    first.explored->reached.insert(first.explored->reached.end(), kinds.begin(), kinds.end());
    return joinShares(shares);
}

TargetResult ExploreWork::replayShared(const Target &t, const DriverSetup &d, const StopSignals &signals,
                                       RunListener &listener) const
{
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<DriverRunner>> drivers;
    std::vector<StepRunner *> steppers;
    for (std::size_t k = 0; k < plan_.replayRound->clients; ++k) {
        drivers.push_back(std::make_unique<DriverRunner>(d));
        steppers.push_back(drivers.back().get());
    }
    TargetResult result;
    result.name = t.name;
    result.service = t.service->description();
    CaseResult c = replayRound(plan_, *plan_.replayRound, *t.service, steppers, signals.stop);
    JudgingListener::judge(t, strict_, c);
    listener.caseEnded(t.name, c);
    result.cases.push_back(std::move(c));
    result.chosen = 1;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.explored = TargetResult::Explored{};
    result.explored->seed = plan_.seed;
    return result;
}

void ExploreWork::finish(std::vector<TargetResult> &targets) const { completeMatrix(targets); }

std::unique_ptr<ExploreWork> planExplore(const ExploreRequest &r)
{
    ExplorePlan x;
    // The shift binds before the xor, and the cast to 64 bits keeps it from losing high bits. The
    // remainder keeps a drawn seed below 1000000000, at most nine digits.
    x.seed = r.seed.empty() ? (static_cast<std::uint64_t>(std::random_device{}()) << 20 ^ std::random_device{}()) % 1000000000
                            : std::stoull(r.seed);
    x.ops = static_cast<std::size_t>(r.ops);
    // A bound of 0 counts as none in exploreTarget: 500 operations and 0 seconds go on until 500
    // operations are done, however long that takes.
    x.time = std::chrono::seconds(r.seconds);
    // Without a bound: long enough on one target to meet what a service does in its
    // common sequences; shorter each on several, which run side by side.
    if (r.ops == 0 && r.seconds == 0) x.time = std::chrono::seconds(r.targets > 1 ? 5 : 20);
    x.saveDir = r.reproducers;
    // Only --client K/N is written into the plan. For --clients N the plan names no share, and run
    // numbers the clients itself.
    if (r.client > 0) {
        x.client = r.client;
        x.clients = r.clients;
    }
    x.host = hostName();
    x.faults = r.faults;
    if (r.replay.empty()) {
        struct stat st{};
        // Stops at the first obstacle, reading errno right after the call that set it. Creating a
        // file in a folder takes both write and search permission, hence W_OK | X_OK.
        const int e = stat(x.saveDir.c_str(), &st) != 0 ? errno
                      : !S_ISDIR(st.st_mode)             ? ENOTDIR
                      : access(x.saveDir.c_str(), W_OK | X_OK) != 0 ? errno
                                                                     : 0;
        if (e != 0)
            throw std::runtime_error("cannot save reproducers in " + shownWord(x.saveDir) + ": " + std::strerror(e) +
                                     " (name a folder you may write to with --reproducers)");
    } else {
        std::optional<Round> round;
        const kestexplore::Sequence ops = readReproducer(r.replay, x.replayKind, &round);
        // A reproducer becomes either a shared round or a plain sequence, not both; run looks at
        // the round first.
        if (round) x.replayRound = std::make_shared<const Round>(std::move(*round));
        else x.replay = ops;
        x.replayFile = r.replay;
    }
    const std::string driver = r.probesDir + "/kestexplore";
    if (access(driver.c_str(), X_OK) != 0)
        throw std::runtime_error("the explore driver " + shownWord(driver) +
                                 " is missing: reinstall kest, or name its folder with --probes");
    // Several drivers at once are for --clients alone: --clients 3 gives 3, while --client 2/3
    // gives 1, as that run is a single share.
    return std::make_unique<ExploreWork>(std::move(x), driver, std::chrono::seconds(r.callSeconds), r.strict,
                                         r.client == 0 && r.clients > 1 ? r.clients : 1);
}

} // namespace kest::explore
