#include "explore/explorer.hh"

#include "cases/cases.hh"
#include "explore/generate.hh"
#include "explore/reproducer.hh"
#include "explore/shared.hh"
#include "explore/shrink.hh"
#include "run/server_log.hh"
#include "run/service_watch.hh"
#include "services/service.hh"
#include "tools/remote.hh"
#include "tools/safe_file.hh"
#include "tools/small_file.hh"
#include "tools/text.hh"
#include "tools/url.hh"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace kest::explore {

using namespace kestexplore;

namespace {
using Clock = std::chrono::steady_clock;

// The second door's directory: the service behind the one the cases use where there is
// one (an origin, the root:// port of an HTTP server); else the same directory reached as
// another client, under a user name of its own, which gives it a connection and a login
// of its own.
std::string doorBase(const Service &service)
{
    if (service.checkBaseUrl() != service.baseUrl()) return service.checkBaseUrl();
    const std::string base = service.baseUrl();
    const UrlParts parts = splitUrl(base);
    if (parts.userInfo || parts.scheme.empty()) return base;
    return parts.scheme + "://kestdoor@" + base.substr(parts.scheme.size() + 3);
}

// The kind of finding of a pattern of the server's log: "server-sendfile-failure".
std::string serverKind(const std::string &pattern) { return "server-" + replaceAll(pattern, " ", "-"); }

// What the server logged while the `ran` operations of a sequence ran (after its
// `before` operations of history), as a finding named after the most telling of its
// patterns ("server-sendfile-failure"), when it logged any.
std::optional<Finding> serverFinding(const std::vector<ServerLine> &lines, std::size_t before, std::size_t ran)
{
    const std::vector<std::string> order = serverLinePatterns(); // the most telling first
    const ServerLine *chosen = nullptr;
    auto rank = [&](const ServerLine &l) {
        return static_cast<std::size_t>(std::find(order.begin(), order.end(), l.pattern) - order.begin());
    };
    for (const ServerLine &l : lines)
        if (!chosen || rank(l) < rank(*chosen)) chosen = &l;
    if (!chosen) return std::nullopt;
    Finding f;
    f.index = before + (ran > 0 ? ran - 1 : 0);
    f.kind = serverKind(chosen->pattern);
    f.title = "The server logged: " + chosen->pattern;
    f.detail = "the server's " + chosen->daemon + " logged " + std::to_string(lines.size()) +
               (lines.size() == 1 ? " line" : " lines") + " while the sequence ran, though every result was right: " +
               oneLine(chosen->line);
    return f;
}

// Where a sequence that goes on with the file of sequences `first` (0-based) to
// `sequence - 1` ran: ", on the file that sequences 3 to 5 left"; nothing for a sequence
// that began its file.
std::string onChain(std::uint64_t first, std::uint64_t sequence, bool began)
{
    if (began) return "";
    if (first + 1 == sequence) return ", on the file that sequence " + std::to_string(first + 1) + " left";
    return ", on the file that sequences " + std::to_string(first + 1) + " to " + std::to_string(sequence) + " left";
}

// A target's exploring: its files, the driver, what it found.
class Exploration {
public:
    Exploration(const ExplorePlan &plan, const std::string &name, const Service &service, SequenceRunner &runner,
                const std::atomic<bool> &stop)
        : plan_(plan), name_(name), service_(service), runner_(runner), stop_(stop), door_(doorBase(service)),
          id_(runId() + (plan.clients > 0 ? "-c" + std::to_string(plan.client) : "")), ownClients_(kestsOwnClients(service))
    {
    }

    // Runs `ops` on a fresh file, which is removed afterwards.
    SequenceRun runOnFreshFile(const Sequence &ops)
    {
        const std::string file = newFile();
        SequenceRun r = runOn(file, ops, FileHistory{});
        removeFile(file);
        return r;
    }

    // A name for a new file of the target's.
    std::string newFile() { return "kest-" + id_ + "-x" + std::to_string(++files_); }

    // Removes `file`, when the service lets it.
    void removeFile(const std::string &file)
    {
        try {
            removeRemote(fileInDirectory(service_.checkBaseUrl(), file), 10);
        } catch (const RemoteError &) {
            // a file the service refuses to remove is its own; the next sequence has another
        }
    }

    // Runs `ops` on `file`, whose first operations are the history that earlier sequences
    // left it with, `made` (empty: a new file); the file stays. A sequence the model finds
    // nothing in, while the service's daemons logged a fault, is a finding of the server's
    // own kind: the sequences of a target run one at a time on a service of kest's own, so
    // what its logs gained meanwhile is this sequence's.
    SequenceRun runOn(const std::string &file, const Sequence &ops, const FileHistory &made,
                      const Drawn *drawn = nullptr)
    {
        const std::size_t before = made.ops.size();
        const ServerLogWatch log(service_.logs());
        SequenceRun r =
            runner_.run(ops, before, fileInDirectory(service_.baseUrl(), file), fileInDirectory(door_, file), stop_);
        // Exploring and shrinking are counted apart: the sequences of a seed are the same on
        // every service, the replays of its shrinking are not.
        (shrinking_ ? shrinkOperations_ : operations_) += r.ran;
        ++(shrinking_ ? shrinkSequences_ : sequences_);
        callSeconds_ += r.callSeconds;
        driverSeconds_ += r.seconds;
        noteReached(ops, made, r, drawn);
        const bool faulted = std::any_of(ops.begin(), ops.end(), [](const Op &op) { return isFault(op.verb); });
        // What the service logs of the faults kest made to it (a full disk) is theirs, not a
        // finding of its own.
        if (!r.finding && r.fault.empty() && !stop_ && !faulted) {
            // What other clients of the service made it log meanwhile is not this sequence's.
            std::vector<long> ours = ownClients_;
            ours.insert(ours.end(), r.pids.begin(), r.pids.end());
            std::vector<ServerLine> lines = log.newLines();
            lines.erase(std::remove_if(lines.begin(), lines.end(),
                                       [&](const ServerLine &l) { return fromOthers(l.line, ours); }),
                        lines.end());
            r.finding = serverFinding(lines, before, r.ran);
            if (r.finding) {
                r.serverLines = std::move(lines);
                if (shrinking_) serverLines_[describe(ops)] = r.serverLines;
            }
        }
        return r;
    }

    // A killed writer's finding that the sequence gives without its kill too is not a
    // killed writer's: `ops` and `run` become that simpler sequence and its finding.
    void simplerWithoutKill(Sequence &ops, SequenceRun &run)
    {
        if (!run.finding || run.finding->kind != killedKind || ops.size() < 2 || ops.back().verb != Verb::Kill) return;
        const Sequence unkilled(ops.begin(), ops.end() - 1);
        shrinking_ = true;
        SequenceRun plain = runOnFreshFile(unkilled);
        shrinking_ = false;
        if (!plain.finding || !plain.fault.empty() || stop_) return;
        ops = unkilled;
        run = std::move(plain);
    }

    // The shortest sequence that still gives `run`'s finding (of `ops`), and what the
    // server logged while it ran, when the finding is of the server's kind.
    std::pair<Shrunk, std::vector<ServerLine>> shrinkFinding(const Sequence &ops, const SequenceRun &run)
    {
        shrinking_ = true;
        serverLines_.clear();
        Shrunk s = shrink(ops, *run.finding,
                          [this](const Sequence &candidate) -> std::optional<Finding> {
                              if (stop_) return std::nullopt;
                              return runOnFreshFile(candidate).finding;
                          },
                          plan_.maxReplays);
        shrinking_ = false;
        auto it = serverLines_.find(describe(s.ops));
        std::vector<ServerLine> lines = it != serverLines_.end() ? it->second : run.serverLines;
        serverLines_.clear();
        return {std::move(s), std::move(lines)};
    }

    std::string origin(std::uint64_t sequence) const
    {
        return "seed " + std::to_string(plan_.seed) +
               (plan_.clients > 0 ? ", " + shareName(plan_.client, plan_.clients, plan_.host) : "") + ", sequence " +
               std::to_string(sequence + 1) + (name_.empty() ? "" : ", target " + name_);
    }

    // What a reproducer's file is named after: the target, and the client of a share, so
    // that the shares of one run can save theirs in one folder.
    std::string savedAs() const
    {
        if (plan_.clients == 0) return name_;
        return (name_.empty() ? "" : name_ + "-") + "client-" + std::to_string(plan_.client);
    }

    // The kinds of finding that what ran could have shown.
    std::vector<std::string> reached() const { return {reached_.begin(), reached_.end()}; }

    const std::string &name() const { return name_; }
    std::size_t operations() const { return operations_; }
    std::size_t sequences() const { return sequences_; }
    std::size_t shrinkOperations() const { return shrinkOperations_; }
    std::size_t shrinkSequences() const { return shrinkSequences_; }
    double callSeconds() const { return callSeconds_; }
    double driverSeconds() const { return driverSeconds_; }

private:
    const ExplorePlan &plan_;
    const std::string name_;
    const Service &service_;
    SequenceRunner &runner_;
    const std::atomic<bool> &stop_;
    const std::string door_, id_;
    const std::vector<long> ownClients_; // kest and the service's daemons
    std::size_t files_ = 0, operations_ = 0, sequences_ = 0, shrinkOperations_ = 0, shrinkSequences_ = 0;
    double callSeconds_ = 0, driverSeconds_ = 0;
    // Adds the kinds of finding that the operations of `ops` that ran (after the history
    // `made`, from whose model they go on) could have shown: those before a finding's, the
    // read-back's after a sequence that ended cleanly, and the server's for a service whose
    // logs are read. A sequence as it was drawn (`drawn`, the operations after the
    // history) says them itself; any other (a replay of the shrinking, on a new file) is
    // walked through the model.
    void noteReached(const Sequence &ops, const FileHistory &made, const SequenceRun &r, const Drawn *drawn)
    {
        if (!r.fault.empty()) return;
        const std::size_t before = made.ops.size();
        const std::size_t judged = r.finding ? std::min(r.finding->index, before + r.ran) : before + r.ran;
        const bool whole = !r.finding && !r.killed && judged >= ops.size();
        if (drawn && drawn->kinds.size() == ops.size() - before) {
            for (std::size_t i = before; i < judged && i < ops.size(); ++i)
                reached_.insert(drawn->kinds[i - before].begin(), drawn->kinds[i - before].end());
            if (whole && drawn->model.created())
                for (std::string &kind : drawn->model.readBackKinds()) reached_.insert(std::move(kind));
        } else {
            Model model = made.model;
            for (std::size_t i = before; i < judged && i < ops.size(); ++i) {
                for (std::string &kind : model.kindsOf(ops[i])) reached_.insert(std::move(kind));
                model.apply(ops[i], i);
            }
            if (whole && model.created())
                for (std::string &kind : model.readBackKinds()) reached_.insert(std::move(kind));
        }
        if (!service_.logs().empty())
            for (const std::string &pattern : serverLinePatterns()) reached_.insert(serverKind(pattern));
    }

    std::set<std::string> reached_;
    // While a finding shrinks: what the server logged in each replay of its kind, by the
    // sequence replayed, as text.
    bool shrinking_ = false;
    std::map<std::string, std::vector<ServerLine>> serverLines_;
};

// A service that stopped answering, or a driver that could not do its work: never a
// finding of the service's semantics.
std::string faultReason(const SequenceRun &r, std::size_t operations)
{
    return std::string(ServiceWatch::fault) + ": " + (r.fault.empty() ? "the service stopped answering" : r.fault) +
           " after " + std::to_string(operations) + " operations";
}

TargetResult replayOnce(const ExplorePlan &plan, Exploration &x, const Service &service, RunListener &listener)
{
    TargetResult t;
    t.name = x.name();
    t.service = service.description();
    const auto started = Clock::now();
    SequenceRun r = x.runOnFreshFile(*plan.replay);
    const std::string from = "replayed from " + shownWord(plan.replayFile);
    CaseResult c;
    if (!r.fault.empty() || (r.finding && !answers(service))) {
        c.name = plan.replayKind.empty() ? "replay" : plan.replayKind;
        c.probe = "kestexplore";
        c.what = from;
        c.reasons.push_back(faultReason(r, r.ran));
    } else if (r.finding) {
        c = findingCase(*r.finding, r.serverLines, service.baseUrl());
        const bool same = plan.replayKind.empty() || plan.replayKind == r.finding->kind;
        c.reasons.push_back(same ? "still fails, as when it was saved"
                                 : "fails, but as " + r.finding->kind + ", not as " + shownWord(plan.replayKind) +
                                       " when it was saved");
        addReproducer(c, *plan.replay, from + ":");
    } else {
        c.name = plan.replayKind.empty() ? "replay" : plan.replayKind;
        c.probe = "kestexplore";
        c.what = from + ": no longer fails (" + std::to_string(r.ran) + " operations)";
        c.verdict = Verdict::Pass;
    }
    c.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    listener.caseEnded(t.name, c);
    t.cases.push_back(c);
    t.chosen = t.cases.size();
    t.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    t.explored = TargetResult::Explored{plan.seed,           x.operations(),  x.sequences(),
                                        x.driverSeconds(),   x.callSeconds(), x.reached(),
                                        x.shrinkOperations(), x.shrinkSequences(), 0, {}};
    return t;
}

} // namespace

bool answers(const Service &service)
{
    try {
        (void)remoteIsDirectory(service.checkBaseUrl(), 5);
        return true;
    } catch (const RemoteError &e) {
        return !e.noAnswer();
    }
}

// What a finding saw, as its case tells it.
FindingCause causeOf(const Finding &f, const std::vector<ServerLine> &serverLines)
{
    FindingCause cause{f.error, f.gone, f.stale, f.held, "", serverLines};
    for (const ServerLine &l : serverLines)
        if (serverKind(l.pattern) == f.kind) cause.serverPattern = l.pattern;
    return cause;
}

// A finding as a failed case, with what it saw (and, of the server's kind, every line the
// server logged while its sequence ran).
CaseResult findingCase(const Finding &f, const std::vector<ServerLine> &serverLines, const std::string &url)
{
    CaseResult c;
    c.name = f.kind;
    c.probe = "kestexplore";
    c.what = f.title;
    c.url = displayUrl(url);
    c.verdict = Verdict::Fail;
    c.reasons.push_back(f.detail);
    c.causes.push_back(causeOf(f, serverLines));
    return c;
}

std::string shareName(std::size_t client, std::size_t clients, const std::string &host)
{
    return "client " + std::to_string(client) + "/" + std::to_string(clients) + (host.empty() ? "" : " on " + host);
}

// "shortest reproducer, 4 operations (12 replays):" and the operations, numbered.
void addReproducer(CaseResult &c, const Sequence &ops, const std::string &how)
{
    c.reasons.push_back(how);
    if (c.reproducer.empty()) // a kind met otherwise too keeps its first reproducer there
        for (const Op &op : ops) c.reproducer.push_back(describe(op));
    for (std::size_t i = 0; i < ops.size(); ++i)
        c.reasons.push_back("  " + padLeft(std::to_string(i + 1), 2) + ". " + describe(ops[i]));
}

bool isFindingKind(const std::string &name)
{
    for (const FaultCase &c : faultCases()) // a fault case's profile line names what it found
        if (c.name == name) return true;
    if (isKind(name)) return true;
    const std::vector<std::string> shared = sharedKinds();
    if (std::find(shared.begin(), shared.end(), name) != shared.end()) return true;
    const std::vector<std::string> patterns = serverLinePatterns();
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string &p) { return serverKind(p) == name; });
}

TargetResult exploreTarget(const ExplorePlan &plan, const std::string &name, const Service &service,
                           SequenceRunner &runner, const std::atomic<bool> &stop, RunListener &listener)
{
    Exploration x(plan, name, service, runner, stop);
    if (plan.replay) return replayOnce(plan, x, service, listener);

    TargetResult t;
    t.name = name;
    t.service = service.description();
    const auto started = Clock::now();
    std::set<std::string> found;                       // the kinds, which the sequences keep clear of
    std::map<std::string, std::vector<Finding>> ways;  // each kind's findings that saw otherwise
    std::vector<CaseResult> findings;                  // a case per kind, each way of it told in it
    Clock::duration shrinking{0}; // the time bound is for exploring: shrinking comes on top, and
                                  // so is the bound on operations: the replays of shrinking depend
                                  // on the service, the sequences of a seed must not
    auto spent = [&] {
        return (plan.ops > 0 && x.operations() >= plan.ops) ||
               (plan.time.count() > 0 && Clock::now() - started - shrinking >= plan.time);
    };
    std::string fault; // why the exploring ended early: the service failed
    // The file the last sequences left, which the next one may go on with, as an
    // application keeps a file for long: its name, its history (the operations that made
    // it, every descriptor closed at the end), and the sequence that began it.
    struct Chain {
        std::string file;
        FileHistory history;
        std::uint64_t first = 0, sequences = 0;
    };
    std::optional<Chain> chain;
    const std::vector<std::uint64_t> sizes = service.configuredSizes();
    std::uint64_t sequence = 0;
    for (; !stop && !spent(); ++sequence) {
        const std::size_t left = plan.ops > 0 ? plan.ops - x.operations() : plan.sequenceLength;
        const std::uint64_t seed = sequenceSeed(shareSeed(plan.seed, plan.client), sequence);
        if (chain && !goesOn(seed, chain->sequences)) {
            x.removeFile(chain->file);
            chain.reset();
        }
        const FileHistory none;
        const FileHistory &file = chain ? chain->history : none; // until the chain ends or goes on
        // The chain's model goes over to the drawing: the file's history is its operations
        // until the sequence ran, and its model then the drawn one.
        Drawn drawn = chain ? drawOn(std::move(chain->history), seed, std::min(left, plan.sequenceLength), found, sizes)
                            : drawOn(none, seed, std::min(left, plan.sequenceLength), found, sizes);
        // Faults only on a new file, which no later sequence goes on with: a failed call
        // leaves a file the model no longer knows exactly.
        if (!chain && !plan.faultMenu.empty()) drawn = withFaults(std::move(drawn), seed, plan.faultMenu, found);
        const bool faulted = std::any_of(drawn.ops.begin(), drawn.ops.end(), [](const Op &op) { return isFault(op.verb); });
        Sequence &ops = drawn.ops;
        if (found.count(killedKind) && !ops.empty() && ops.back().verb == Verb::Kill) {
            ops.pop_back();
            drawn.kinds.pop_back();
        }
        if (ops.empty() && !chain) break; // every operation would meet a kind already found
        if (ops.empty()) { // nothing can come on this file: the next sequence has a new one
            x.removeFile(chain->file);
            chain.reset();
            continue;
        }
        if (!chain) chain = Chain{x.newFile(), {}, sequence, 0};
        const std::size_t inHistory = file.ops.size();
        Sequence whole = file.ops;
        whole.insert(whole.end(), ops.begin(), ops.end());
        const std::string origin = x.origin(sequence) + onChain(chain->first, sequence, inHistory == 0);
        const auto began = Clock::now();
        const std::size_t before = x.operations();
        SequenceRun r = x.runOn(chain->file, whole, file, &drawn);
        if (stop) break;
        if (r.finding || !r.fault.empty() || r.killed || faulted) {
            x.removeFile(chain->file);
            chain.reset();
        } else {
            chain->history = wentOn(std::move(chain->history), std::move(drawn));
            ++chain->sequences;
        }
        if (!r.fault.empty() || (r.finding && !answers(service))) {
            fault = faultReason(r, x.operations()) + " (sequence " + std::to_string(sequence + 1) + ")";
            break;
        }
        auto metBefore = [&](const Finding &f) {
            const std::vector<Finding> &met = ways[f.kind];
            return std::any_of(met.begin(), met.end(), [&](const Finding &m) { return sameFinding(m, f); });
        };
        if (!r.finding || metBefore(*r.finding)) continue;
        // The finding's index counts the history, which ran in earlier sequences.
        const std::size_t in = r.finding->index >= inHistory ? r.finding->index - inHistory + 1 : 0;
        const std::size_t at = before + std::min(in, r.ran);
        const auto shrinkStarted = Clock::now();
        x.simplerWithoutKill(whole, r);
        if (metBefore(*r.finding)) continue;
        auto [s, serverLines] = x.shrinkFinding(whole, r);
        shrinking += Clock::now() - shrinkStarted;
        if (stop) break;
        std::vector<Finding> &met = ways[s.finding.kind];
        met.push_back(s.finding);
        found.insert(s.finding.kind);
        const std::string path = saveReproducer(plan.saveDir, x.savedAs(), s.finding, s.ops, origin, met.size());
        auto it = std::find_if(findings.begin(), findings.end(), [&](const CaseResult &c) { return c.name == s.finding.kind; });
        if (it == findings.end()) {
            findings.push_back(findingCase(s.finding, serverLines, service.baseUrl()));
            it = findings.end() - 1;
        } else {
            it->reasons.push_back("also, otherwise: " + s.finding.detail);
            it->causes.push_back(causeOf(s.finding, serverLines));
        }
        CaseResult &c = *it;
        if (c.reproducerFile.empty()) c.reproducerFile = path;
        c.reasons.push_back("found after " + std::to_string(at) + " operations (" + origin + ")");
        if (plan.clients > 0) c.reasons.push_back("met by " + shareName(plan.client, plan.clients, plan.host));
        addReproducer(c, s.ops,
                      "shortest reproducer, " + std::to_string(s.ops.size()) + " operations (" +
                          std::to_string(s.replays) + " replays)" +
                          (path.empty() ? ", not saved:" : ", saved as " + path + ":"));
        c.seconds += std::chrono::duration<double>(Clock::now() - began).count();
        listener.caseEnded(name, c);
    }
    if (chain) x.removeFile(chain->file);
    CaseResult summary;
    summary.name = "explored";
    summary.probe = "kestexplore";
    summary.verdict = fault.empty() ? Verdict::Pass : Verdict::Fail;
    if (!fault.empty()) summary.reasons.push_back(fault);
    summary.what = std::to_string(x.operations()) + " operations in " + std::to_string(x.sequences()) +
                   " sequences, seed " + std::to_string(plan.seed) +
                   (plan.clients > 0 ? ", " + shareName(plan.client, plan.clients, plan.host) : "") + "; shrinking " +
                   std::to_string(x.shrinkOperations()) + " operations in " + std::to_string(x.shrinkSequences()) +
                   " replays; " + percent(x.callSeconds(), x.driverSeconds()) + " of the driver's time in the calls";
    summary.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    t.cases.push_back(summary);
    for (CaseResult &c : findings) t.cases.push_back(std::move(c));
    t.chosen = t.cases.size();
    t.seconds = summary.seconds;
    t.explored = TargetResult::Explored{plan.seed,           x.operations(),  x.sequences(),
                                        x.driverSeconds(),   x.callSeconds(), x.reached(),
                                        x.shrinkOperations(), x.shrinkSequences(),
                                        std::chrono::duration<double>(Clock::now() - started - shrinking).count(), {}};
    if (plan.clients > 0)
        t.explored->shares.push_back({plan.host, plan.client, plan.clients, x.operations(), x.sequences(),
                                      std::vector<std::string>(found.begin(), found.end())});
    return t;
}

void completeMatrix(std::vector<TargetResult> &targets)
{
    // A kind found on one target passed on another where an operation that could show it
    // ran; elsewhere it was not reached there, and its cell stays empty.
    if (targets.size() < 2) return;
    std::vector<std::pair<std::string, std::string>> kinds; // name and title, as first met
    for (const TargetResult &t : targets)
        for (const CaseResult &c : t.cases)
            if (std::none_of(kinds.begin(), kinds.end(), [&](const auto &k) { return k.first == c.name; }))
                kinds.emplace_back(c.name, c.what);
    for (TargetResult &t : targets) {
        if (!t.notRun.empty()) continue;
        std::vector<CaseResult> cases;
        for (const auto &[kind, title] : kinds) {
            auto it = std::find_if(t.cases.begin(), t.cases.end(), [&](const CaseResult &c) { return c.name == kind; });
            if (it != t.cases.end()) {
                cases.push_back(*it);
                continue;
            }
            const bool reached = kind == "explored" ||
                                 (t.explored && std::find(t.explored->reached.begin(), t.explored->reached.end(),
                                                          kind) != t.explored->reached.end());
            if (!reached) continue;
            CaseResult c;
            c.name = kind;
            c.probe = "kestexplore";
            c.what = title;
            c.verdict = Verdict::Pass;
            cases.push_back(std::move(c));
        }
        t.cases = std::move(cases);
        t.chosen = t.cases.size();
    }
}

} // namespace kest::explore
