#include "explore/explore_work.hh"

#include "explore/driver_run.hh"
#include "explore/reproducer.hh"
#include "explore/shares.hh"
#include "tools/text.hh"
#include "tools/url.hh"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

namespace kest::explore {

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

} // namespace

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
    // Each client is a driver of its own (its own process, connections and files), all
    // at once; their shares are joined into the target's one result.
    std::vector<TargetResult> shares(together_);
    std::vector<std::exception_ptr> failed(together_);
    auto explore = [&](std::size_t k) {
        try {
            ExplorePlan plan = plan_;
            if (together_ > 1) {
                plan.client = k + 1;
                plan.clients = together_;
            }
            DriverRunner runner(d);
            shares[k] = exploreTarget(plan, t.name, *t.service, runner, signals.stop, judging);
            for (CaseResult &r : shares[k].cases) JudgingListener::judge(t, strict_, r);
        } catch (...) {
            failed[k] = std::current_exception();
        }
    };
    if (together_ == 1) {
        explore(0);
        return std::move(shares.front());
    }
    std::vector<std::thread> clients;
    for (std::size_t k = 0; k < together_; ++k) clients.emplace_back(explore, k);
    for (std::thread &c : clients) c.join();
    for (const std::exception_ptr &e : failed)
        if (e) std::rethrow_exception(e);
    return joinShares(shares);
}

void ExploreWork::finish(std::vector<TargetResult> &targets) const { completeMatrix(targets); }

std::unique_ptr<ExploreWork> planExplore(const ExploreRequest &r)
{
    ExplorePlan x;
    x.seed = r.seed.empty() ? (static_cast<std::uint64_t>(std::random_device{}()) << 20 ^ std::random_device{}()) % 1000000000
                            : std::stoull(r.seed);
    x.ops = static_cast<std::size_t>(r.ops);
    x.time = std::chrono::seconds(r.seconds);
    // Without a bound: long enough on one target to meet what a service does in its
    // common sequences; shorter each on several, which run side by side.
    if (r.ops == 0 && r.seconds == 0) x.time = std::chrono::seconds(r.targets > 1 ? 5 : 20);
    x.saveDir = r.reproducers;
    if (r.client > 0) {
        x.client = r.client;
        x.clients = r.clients;
    }
    x.host = hostName();
    if (r.replay.empty()) {
        struct stat st{};
        const int e = stat(x.saveDir.c_str(), &st) != 0 ? errno
                      : !S_ISDIR(st.st_mode)             ? ENOTDIR
                      : access(x.saveDir.c_str(), W_OK | X_OK) != 0 ? errno
                                                                     : 0;
        if (e != 0)
            throw std::runtime_error("cannot save reproducers in " + shownWord(x.saveDir) + ": " + std::strerror(e) +
                                     " (name a folder you may write to with --reproducers)");
    } else {
        x.replay = readReproducer(r.replay, x.replayKind);
        x.replayFile = r.replay;
    }
    const std::string driver = r.probesDir + "/kestexplore";
    if (access(driver.c_str(), X_OK) != 0)
        throw std::runtime_error("the explore driver " + shownWord(driver) +
                                 " is missing: reinstall kest, or name its folder with --probes");
    return std::make_unique<ExploreWork>(std::move(x), driver, std::chrono::seconds(r.callSeconds), r.strict,
                                         r.client == 0 && r.clients > 1 ? r.clients : 1);
}

} // namespace kest::explore
