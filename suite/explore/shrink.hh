// Shrinking a failing sequence to a short reproducer: operations are left out for as long
// as a replay of what is left still gives the same finding: of the same kind, having seen
// the same (see Finding).
#pragma once

#include "kestexplore/model.hh"

#include <cstddef>
#include <functional>
#include <optional>

namespace kest::explore {

// Runs a sequence on a fresh file; the finding it gave, or nothing when it ran clean.
using Replay = std::function<std::optional<kestexplore::Finding>(const kestexplore::Sequence &)>;

struct Shrunk {
    kestexplore::Sequence ops;        // the shortest sequence found that still gives a finding of the kind
    kestexplore::Finding finding;     // the finding it gave
    std::size_t replays; // how many times `replay` was called
};

// Delta debugging: first the operations after the finding go, then chunks of the rest,
// halving the chunk's size down to single operations, each left out for good when the
// replay without it still gives a finding of `finding`'s kind. Removing an operation also
// removes those that could no longer come (the operations on a descriptor whose open went),
// so that only sequences the model allows are replayed. A replay that gives a finding of the
// kind that saw otherwise (another error, an earlier state where the first saw none) does
// not count. Stops after `maxReplays` replays
// with the shortest so far; otherwise removing any one more operation (and those that
// could then no longer come) loses the kind.
Shrunk shrink(const kestexplore::Sequence &failing, const kestexplore::Finding &finding, const Replay &replay, std::size_t maxReplays = 300);

} // namespace kest::explore
