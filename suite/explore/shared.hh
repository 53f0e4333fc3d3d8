// Files that the clients of kest explore --clients N share, under rules with a clear
// oracle. A round makes one file of N parts, client K owning the Kth; then the clients'
// steps come one at a time, in an order drawn from the seed: a client writes only in its
// own part, reads any other's, stats the file, and may remove it. What every client saw
// is checked against what the others did:
//
//   - once a writer's close returned, a read through a descriptor opened later, while no
//     writer of that part has opened it again, sees the bytes the close left there
//     (close-to-open); the whole file read back at the end holds every part's;
//   - every write in a client's own part succeeds whole, every open and stat succeeds,
//     and the file keeps its size;
//   - once a remove returned, the file is gone for the others: an open or a stat fails.
//
// A client's view of its own part is what its own files check; here each checks the
// others', so that every finding needs two clients. A finding names the steps of each
// client, in their order; it shrinks (fewer clients first, then steps) and replays.
#pragma once

#include "explore/sequence_runner.hh"
#include "kestexplore/model.hh"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kest::explore {

// One call of one client on the shared file.
struct Step {
    std::size_t client = 1; // from 1
    kestexplore::Op op;     // the call, unless it is a remove
    bool remove = false;    // unlinks the file, by path
    bool operator==(const Step &o) const;
};

// A round: the file's layout and the clients' steps on it, in their order.
struct Round {
    std::size_t clients = 2;  // the file has a part for each
    std::uint64_t part = 4096; // bytes of each part
    std::vector<Step> steps;
    std::uint64_t size() const { return clients * part; }
};

// "client 2: b: pread 4096 @ 65536", "client 1: remove".
std::string describe(const Step &s);

// A round as a reproducer holds it: "shared 3 clients, 65536 bytes each", then a step a line.
std::string describe(const Round &r);

// Whether `text` (a reproducer's, comments and all) holds a round rather than a sequence.
bool holdsRound(const std::string &text);

// The round `text` holds. Throws std::invalid_argument naming the line that is not one of
// its steps, or the step that cannot come where it stands.
Round parseRound(const std::string &text, const kestexplore::QuoteWord &quote = kestexplore::plainQuote);

// Whether every step can come where it stands: each client in the round, a descriptor's
// calls while it is open, its open while it is not, a write within its client's own part
// through a descriptor open for writing, a read within the file.
bool validRound(const Round &r);

// A round of `clients` clients drawn from `seed`: the same seed, clients and found kinds
// always give the same round. When `found` holds a refusal of an open beside another
// descriptor (the service locks files), no open comes where it would meet it again.
Round drawRound(std::uint64_t seed, std::size_t clients, const std::set<std::string> &found);

// The kinds of finding a round can give: "shared-" and what went wrong.
std::vector<std::string> sharedKinds();

// The steps a round's run makes before the clients' own (create, cut to its size, close):
// a finding at an index below it is of the making of the file.
constexpr std::size_t roundMaking = 3;

// What a round came to.
struct RoundRun {
    std::optional<kestexplore::Finding> finding;
    std::size_t ran = 0; // steps made, the file's making and the closes at the end among them
    double callSeconds = 0;
    std::vector<long> pids;
    std::string fault; // why the round itself went wrong (not a finding); "" when it did not
};

// Runs `round` on the file at `url`, client K's steps through `clients[K - 1]`, after the
// lowest-numbered client made the file (created, cut to its size, closed); every descriptor
// left open is closed at the end. Each step is checked as it comes; the first difference
// ends the round. A set `stop` ends it at once.
RoundRun runRound(const Round &round, const std::vector<StepRunner *> &clients, const std::string &url,
                  const std::atomic<bool> &stop);

// Shrinks a round that gave `finding`: each client's steps left out in turn, then chunks of
// the steps, halving down to single steps, for as long as a replay still gives the finding
// (removing a step removes those that could then no longer come). At most `maxReplays`.
struct ShrunkRound {
    Round round;
    kestexplore::Finding finding;
    std::size_t replays = 0;
};
ShrunkRound shrinkRound(const Round &failing, const kestexplore::Finding &finding,
                        const std::function<std::optional<kestexplore::Finding>(const Round &)> &replay,
                        std::size_t maxReplays);

} // namespace kest::explore
