// kest explore on one target: random sequences of operations on fresh files, each run by
// the driver and checked against the model, until the budget is spent. Each kind of
// finding is recorded once, shrunk to the shortest sequence that still shows it, saved
// as a reproducer and reported as a failed case named after the kind; later sequences
// keep clear of the kinds found, so that one finding does not hide the others.
#pragma once

#include "cases/result.hh"
#include "explore/sequence_runner.hh"
#include "kestexplore/ops.hh"
#include "report/run_listener.hh"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kest {
class Service;
}

namespace kest::explore {

struct ExplorePlan {
    std::uint64_t seed = 0;
    std::size_t ops = 0;               // operations to run on a target; 0: no bound
    std::chrono::seconds time{0};      // time to explore a target; 0: no bound
    std::size_t sequenceLength = 100;  // operations drawn for one sequence at most
    std::size_t maxReplays = 300;      // of the shrinking of one finding
    std::string saveDir;               // where the reproducers are written
    // Instead of exploring: this sequence, once (kest explore --replay), from this file.
    std::optional<kestexplore::Sequence> replay;
    std::shared_ptr<const struct Round> replayRound; // or this round on a shared file
    std::string replayFile, replayKind; // the kind the file was saved for ("" if it names none)
    // A share of an exploring shared out among `clients` clients (0: not shared): this
    // one is client `client` (from 1), whose sequences are its own, drawn from the seed
    // and its number, on files of its own, on `host`.
    std::size_t client = 0, clients = 0;
    std::string host;
    // Faults drawn among the operations (kest explore --faults), on a service kest started.
    bool faults = false;
    // Those the target's service can suffer, each of a verb and action (filled for each
    // target); none: a sequence has no fault.
    std::vector<kestexplore::Op> faultMenu;
};

// Whether the service still answers: a finding or a fault from one that does not is a
// service fault, never a finding.
bool answers(const Service &service);

// What a finding saw, as its case tells it (with the server's lines, for a kind of its own).
FindingCause causeOf(const kestexplore::Finding &f, const std::vector<ServerLine> &serverLines);

// A finding as a failed case of the target at `url`, with what it saw.
CaseResult findingCase(const kestexplore::Finding &f, const std::vector<ServerLine> &serverLines,
                       const std::string &url);

// Adds to a case the operations of a sequence, numbered, after the line `how`
// ("shortest reproducer, 4 operations (12 replays):"), and keeps them as its reproducer.
void addReproducer(CaseResult &c, const kestexplore::Sequence &ops, const std::string &how);

// "client 2/4 on node7": who explored a share.
std::string shareName(std::size_t client, std::size_t clients, const std::string &host);

// Whether `name` is a kind of finding kest explore can give: one of the model's, the
// driver's, or the server's ("server-" and the name of a pattern of its log).
bool isFindingKind(const std::string &name);

// Explores the target's service (up and checked) as planned, each sequence run by
// `runner`; the result's cases are the kinds found, after one case "explored" that says
// what ran. A stop ends it at once.
TargetResult exploreTarget(const ExplorePlan &plan, const std::string &name, const Service &service,
                           SequenceRunner &runner, const std::atomic<bool> &stop, RunListener &listener);

// With several targets: each gets a case for every kind any of them found, passed where
// it was not met, so that the report is a matrix of targets by kind of finding.
void completeMatrix(std::vector<TargetResult> &targets);

} // namespace kest::explore
