/*
 * Draws rounds from a seed and has several clients run each on a remote file of its own, then
 * turns what goes wrong into cases. exploreShared draws and runs rounds until its budget is used,
 * passes over findings it has already met, and shrinks, saves and reports the others. replayRound
 * runs one given round once and makes a single case of the outcome. Both ask whether the service
 * still answers before they believe a finding, so an outage is reported as a fault instead.
 */
#include "explore/shared_explore.hh"

#include "explore/generate.hh"
#include "explore/reproducer.hh"
#include "run/service_watch.hh"
#include "services/service.hh"
#include "tools/remote.hh"
#include "tools/text.hh"
#include "tools/url.hh"

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>

namespace kest::explore {

using namespace kestexplore;

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

namespace {

// The clients a round's steps name: "clients 1 and 3".
std::string clientsOf(const Round &r)
{
    // The set names each client once and in rising order, whatever the order of the steps: steps
    // by 3, 1 and 3 name clients 1 and 3.
    std::set<std::size_t> named;
    for (const Step &s : r.steps) named.insert(s.client);
    std::vector<std::string> words;
    for (std::size_t k : named) words.push_back(std::to_string(k));
    return (words.size() == 1 ? "client " : "clients ") + joined(words);
}

void addRound(CaseResult &c, const Round &r, const std::string &how)
{
    c.reasons.push_back(how);
    // A case can gather several rounds of one kind. The first one's text stays as the reproducer;
    // later rounds appear only among the reasons.
    if (c.reproducer.empty()) {
        std::istringstream lines(describe(r));
        for (std::string line; std::getline(lines, line);) c.reproducer.push_back(line);
    }
    c.reasons.push_back("  on a file of " + std::to_string(r.clients) + " parts of " + std::to_string(r.part) +
                        " bytes, each client's own");
    for (std::size_t i = 0; i < r.steps.size(); ++i)
        c.reasons.push_back("  " + padLeft(std::to_string(i + 1), 2) + ". " + describe(r.steps[i]));
}

} // namespace

SharedExploring exploreShared(const ExplorePlan &plan, const std::string &name, const Service &service,
                              const std::vector<StepRunner *> &clients, const std::set<std::string> &foundBefore,
                              const std::atomic<bool> &stop, RunListener &listener)
{
    SharedExploring x;
    // Fewer than two clients cannot share a file, so the result comes back empty: no rounds and no
    // fault.
    if (clients.size() < 2) return x;
    const std::string id = runId() + "-s";
    std::size_t files = 0;
    auto fileUrl = [&](std::size_t n) { return fileInDirectory(service.baseUrl(), "kest-" + id + std::to_string(n)); };
    auto remove = [&](std::size_t n) {
        try {
            removeRemote(fileInDirectory(service.checkBaseUrl(), "kest-" + id + std::to_string(n)), 10);
        } catch (const RemoteError &) {
            // a file the service refuses to remove, or one a round removed
        }
    };
    // Every run takes the next number, replays while shrinking included, so no round starts on a
    // file that an earlier one left changed. The file is removed before the outcome is looked at.
    auto run = [&](const Round &r) {
        const std::size_t n = ++files;
        RoundRun ran = runRound(r, clients, fileUrl(n), stop);
        remove(n);
        return ran;
    };
    // As much as a quarter of one client's own exploring, in steps, or of its time.
    const std::size_t budget = plan.ops > 0 ? std::max<std::size_t>(40, plan.ops / 4) : 0;
    const auto started = Clock::now();
    // Counts only when no number of operations is given: 60 seconds of exploring leave 15 here.
    // With neither set this is zero, and the loop ends before its first round.
    const auto time = plan.time.count() > 0 ? plan.time / 4 : std::chrono::seconds(0);
    std::set<std::string> found = foundBefore;
    std::vector<Finding> met;
    for (std::uint64_t round = 0; !stop; ++round) {
        // Looked at between rounds only, so the last round may go past the budget: with 40 steps
        // allowed, a round still starts at 38. Replays while shrinking add no steps, but the time
        // they take counts against a time budget.
        if (budget > 0 ? x.steps >= budget : Clock::now() - started >= time) break;
        // The draw depends on the seed, the round's number, the number of clients and the kinds
        // found so far, so a changed order of findings can change later rounds.
        const Round r = drawRound(sequenceSeed(plan.seed ^ 0x5348415245440000ull, round), clients.size(), found);
        RoundRun ran = run(r);
        ++x.rounds;
        x.steps += ran.ran;
        // A stop may have cut the run short, so its outcome is dropped before it can pass for a
        // fault or a finding.
        if (stop) break;
        if (!ran.fault.empty() || (ran.finding && !answers(service))) {
            x.fault = (ran.fault.empty() ? "the service stopped answering" : ran.fault) + " (shared round " +
                      std::to_string(round + 1) + ")";
            break;
        }
        if (!ran.finding) continue;
        // Compares whole findings, not just kinds: a second finding of a known kind that saw
        // something else still goes on to be shrunk.
        if (std::any_of(met.begin(), met.end(), [&](const Finding &m) { return sameFinding(m, *ran.finding); })) continue;
        const auto began = Clock::now();
        ShrunkRound s = shrinkRound(r, *ran.finding,
                                    [&](const Round &candidate) -> std::optional<Finding> {
                                        // After a stop, candidates count as clean without being
                                        // run, and the check after shrinking then drops the
                                        // result.
                                        if (stop) return std::nullopt;
                                        return run(candidate).finding;
                                    },
                                    plan.maxReplays);
        if (stop) break;
        // The finding of the shrunk round is kept, not the one first seen; later rounds are
        // compared with it.
        met.push_back(s.finding);
        found.insert(s.finding.kind);
        const std::string origin = "seed " + std::to_string(plan.seed) + ", shared round " + std::to_string(round + 1) +
                                   (name.empty() ? "" : ", target " + name);
        // Counted after the finding was added, so the first of its kind is 1 and the next 2.
        const std::size_t way = static_cast<std::size_t>(
            std::count_if(met.begin(), met.end(), [&](const Finding &m) { return m.kind == s.finding.kind; }));
        const std::string path = saveReproducer(plan.saveDir, name, s.finding, describe(s.round), origin, way);
        const bool saved = !path.empty();
        auto it = std::find_if(x.findings.begin(), x.findings.end(),
                               [&](const CaseResult &c) { return c.name == s.finding.kind; });
        // There is one case for each kind: another finding of that kind adds its detail and cause
        // to the case already there.
        if (it == x.findings.end()) {
            x.findings.push_back(findingCase(s.finding, {}, service.baseUrl()));
            // push_back may move the vector's storage, so the iterator is taken anew.
            it = x.findings.end() - 1;
        } else {
            it->reasons.push_back("also, otherwise: " + s.finding.detail);
            it->causes.push_back(causeOf(s.finding, {}));
        }
        CaseResult &c = *it;
        if (c.reproducerFile.empty() && saved) c.reproducerFile = path;
        c.reasons.push_back("found in a shared file (" + origin + "), met by " + clientsOf(s.round) + " of " +
                            std::to_string(clients.size()) + " on " + plan.host);
        addRound(c, s.round,
                 "shortest reproducer, " + std::to_string(s.round.steps.size()) + " steps of " + clientsOf(s.round) +
                     " (" + std::to_string(s.replays) + " replays)" + (saved ? ", saved as " + path + ":" : ", not saved:"));
        // Covers shrinking and saving, not the round that met the finding, and adds up over the
        // findings of one kind.
        c.seconds += std::chrono::duration<double>(Clock::now() - began).count();
        listener.caseEnded(name, c);
        // A service that would not let the file be made (no writes, no truncation) gives
        // every round the same: the rounds end here.
        if (s.finding.index < roundMaking) break;
    }
    return x;
}

// Runs the round once. A fault gives a failed case, a finding gives that finding's case even when
// its kind is not the saved one, and a run with neither passes.
CaseResult replayRound(const ExplorePlan &plan, const Round &round, const Service &service,
                       const std::vector<StepRunner *> &clients, const std::atomic<bool> &stop)
{
    const auto started = Clock::now();
    const std::string file = "kest-" + runId() + "-replay";
    RoundRun r = runRound(round, clients, fileInDirectory(service.baseUrl(), file), stop);
    try {
        removeRemote(fileInDirectory(service.checkBaseUrl(), file), 10);
    } catch (const RemoteError &) {
        // removed by the round, or refused
    }
    const std::string from = "replayed from " + shownWord(plan.replayFile);
    CaseResult c;
    // Tested before the finding: what a round saw while the service was going down says nothing
    // about the saved kind.
    if (!r.fault.empty() || (r.finding && !answers(service))) {
        c.name = plan.replayKind.empty() ? "replay" : plan.replayKind;
        c.probe = "kestexplore";
        c.what = from;
        c.verdict = Verdict::Fail;
        c.reasons.push_back(std::string(ServiceWatch::fault) + ": " +
                            (r.fault.empty() ? "the service stopped answering" : r.fault));
    } else if (r.finding) {
        c = findingCase(*r.finding, {}, service.baseUrl());
        // With no saved kind to compare, any finding counts as the same.
        const bool same = plan.replayKind.empty() || plan.replayKind == r.finding->kind;
        c.reasons.push_back(same ? "still fails, as when it was saved"
                                 : "fails, but as " + r.finding->kind + ", not as " + shownWord(plan.replayKind) +
                                       " when it was saved");
        addRound(c, round, from + ":");
    } else {
        c.name = plan.replayKind.empty() ? "replay" : plan.replayKind;
        c.probe = "kestexplore";
        c.what = from + ": no longer fails (" + std::to_string(r.ran) + " steps)";
        c.verdict = Verdict::Pass;
    }
    c.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return c;
}

} // namespace kest::explore
