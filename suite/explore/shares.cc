/*
 * Joins the results of clients that explored parts of one run into a single result. joinShares
 * first checks that each input carries shares, then goes through them once, refusing a differing
 * seed, a differing number of clients or a repeated client, while it adds up counts and merges
 * cases by name. The case "explored" is built apart from the findings, because its text needs the
 * final totals and the list of missing clients. A refusal throws, so no partly joined result gets
 * out.
 */
#include "explore/shares.hh"

#include "explore/explorer.hh"
#include "tools/text.hh"
#include "tools/url.hh"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace kest::explore {

namespace {

using Share = TargetResult::Explored::Share;

// How bad a verdict is, to keep the worst of the clients' for a kind they all met.
int badness(Verdict v)
{
    // Only the order of these numbers matters. Callers compare with a strict "greater", so on a
    // tie the verdict already held stays.
    switch (v) {
    case Verdict::Fail: return 4;
    case Verdict::XPass: return 3;
    case Verdict::XFail: return 2;
    case Verdict::Note: return 1;
    case Verdict::Pass: return 0;
    }
    return 0;
}

std::string percent(double part, double whole)
{
    // Adding 0.5 before the cut to an integer rounds to the nearest: 1 of 8 is 12.5 and gives "13
    // %". A whole of zero gives "-" instead of a division by zero.
    return whole > 0 ? std::to_string(static_cast<int>(100 * part / whole + 0.5)) + " %" : "-";
}

} // namespace

bool isShare(const TargetResult &t) { return t.explored && !t.explored->shares.empty(); }

TargetResult joinShares(const std::vector<TargetResult> &shares)
{
    if (shares.empty()) throw std::runtime_error("no share to join");
    // All inputs are checked before any is read, since the code below dereferences explored and
    // takes the front of its shares.
    for (const TargetResult &t : shares)
        if (!isShare(t)) throw std::runtime_error("the target " + t.name + " was not explored by a client of several");
    // The first input sets the seed and the number of clients that the others must match.
    const TargetResult &first = shares.front();
    const auto &x0 = *first.explored;
    const std::size_t clients = x0.shares.front().clients;
    TargetResult whole;
    whole.name = first.name;
    whole.service = first.service;
    TargetResult::Explored x;
    x.seed = x0.seed;
    std::set<std::string> reached;
    std::set<std::size_t> seen;
    CaseResult explored;
    explored.name = "explored";
    explored.probe = "kestexplore";
    explored.verdict = Verdict::Pass; // unless a client's exploring failed
    std::vector<CaseResult> findings;
    for (const TargetResult &t : shares) {
        const auto &e = *t.explored;
        const std::string of = t.name.empty() ? "" : " of " + shownWord(t.name);
        if (e.seed != x.seed)
            throw std::runtime_error("the shares" + of + " come from two seeds, " +
                                     std::to_string(x.seed) + " and " + std::to_string(e.seed) +
                                     ": join only the shares of one run");
        for (const Share &s : e.shares) {
            if (s.clients != clients)
                throw std::runtime_error("the shares" + of + " name " + std::to_string(clients) +
                                         " and " + std::to_string(s.clients) +
                                         " clients: join only the shares of one run");
            // insert reports whether the number was new. The same set later tells which clients
            // are missing.
            if (!seen.insert(s.client).second)
                throw std::runtime_error("client " + std::to_string(s.client) + "/" + std::to_string(clients) +
                                         of + " comes twice: join each share once");
            x.shares.push_back(s);
        }
        x.operations += e.operations;
        x.sequences += e.sequences;
        x.shrinkOperations += e.shrinkOperations;
        x.shrinkSequences += e.shrinkSequences;
        x.sharedRounds += e.sharedRounds;
        x.sharedSteps += e.sharedSteps;
        x.driverSeconds += e.driverSeconds;
        x.callSeconds += e.callSeconds;
        // The clients' work adds up, but their elapsed time overlaps, so the longest counts: 60
        // and 62 seconds give 62.
        x.exploringSeconds = std::max(x.exploringSeconds, e.exploringSeconds);
        reached.insert(e.reached.begin(), e.reached.end());
        whole.seconds = std::max(whole.seconds, t.seconds);
        if (whole.stopped.empty()) whole.stopped = t.stopped;
        whole.serverLines.insert(whole.serverLines.end(), t.serverLines.begin(), t.serverLines.end());
        whole.keptFiles.insert(whole.keptFiles.end(), t.keptFiles.begin(), t.keptFiles.end());
        // An input of several shares has no one client to name, so its reasons are taken over
        // without a prefix.
        const std::string who = e.shares.size() == 1
                                    ? shareName(e.shares.front().client, clients, e.shares.front().host) + ": "
                                    : "";
        for (const CaseResult &c : t.cases) {
            // Kept out of the findings: only the verdict, reasons and time are merged here, and
            // the description is written anew from the totals.
            if (c.name == "explored") {
                if (badness(c.verdict) > badness(explored.verdict)) explored.verdict = c.verdict;
                for (const std::string &r : c.reasons) explored.reasons.push_back(who + r);
                explored.seconds = std::max(explored.seconds, c.seconds);
                continue;
            }
            auto it = std::find_if(findings.begin(), findings.end(), [&](const CaseResult &f) { return f.name == c.name; });
            if (it == findings.end()) {
                findings.push_back(c);
                continue;
            }
            // The worst verdict wins in whatever order the inputs come: XFail and Fail give Fail.
            if (badness(c.verdict) > badness(it->verdict)) it->verdict = c.verdict;
            it->reasons.insert(it->reasons.end(), c.reasons.begin(), c.reasons.end());
            it->causes.insert(it->causes.end(), c.causes.begin(), c.causes.end());
            // The first client with a saved file provides it; the reasons of the others are still
            // added.
            if (it->reproducerFile.empty()) it->reproducerFile = c.reproducerFile;
            it->seconds = std::max(it->seconds, c.seconds);
        }
    }
    std::sort(x.shares.begin(), x.shares.end(), [](const Share &a, const Share &b) { return a.client < b.client; });
    std::vector<std::string> missing;
    // Clients count from 1: when 1 and 3 of 4 were seen, 2/4 and 4/4 are missing.
    for (std::size_t k = 1; k <= clients; ++k)
        if (!seen.count(k)) missing.push_back(std::to_string(k) + "/" + std::to_string(clients));
    if (!missing.empty()) {
        explored.note = (missing.size() == 1 ? "the share of client " : "the shares of clients ") + joined(missing) +
                        (missing.size() == 1 ? " is" : " are") + " missing: what it explored is not in this report";
        explored.reasons.push_back(explored.note);
        // Only a pass is lowered to a note, so a worse verdict from a client is not hidden by the
        // missing share.
        if (explored.verdict == Verdict::Pass) explored.verdict = Verdict::Note;
    }
    x.reached.assign(reached.begin(), reached.end());
    explored.what = std::to_string(x.operations) + " operations in " + std::to_string(x.sequences) +
                    " sequences by " + std::to_string(x.shares.size()) + " of " + std::to_string(clients) +
                    " clients, seed " + std::to_string(x.seed) + "; shrinking " + std::to_string(x.shrinkOperations) +
                    " operations in " + std::to_string(x.shrinkSequences) + " replays; " +
                    percent(x.callSeconds, x.driverSeconds) + " of the drivers' time in the calls" +
                    (x.sharedRounds > 0 ? "; " + std::to_string(x.sharedRounds) + " rounds of " +
                                              std::to_string(x.sharedSteps) + " steps on shared files"
                                        : "");
    // The case "explored" comes first, then the findings in the order they were first met. It
    // counts in chosen too: two findings make three cases.
    whole.cases.push_back(std::move(explored));
    for (CaseResult &c : findings) whole.cases.push_back(std::move(c));
    whole.chosen = whole.cases.size();
    // Moved last, as the texts above still read the totals from it.
    whole.explored = std::move(x);
    return whole;
}

} // namespace kest::explore
