// Drawing the sequences kest explore runs: random operations on one remote file from a
// seed, each one the model allows at that point, none that would meet a kind of finding
// already found.
#pragma once

#include "kestexplore/model.hh"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kest::explore {

// The size a drawn sequence keeps its file below: within the model's fileCap, and past
// the sizes where the blocks and buffers of several MiB of a client or a server lie.
constexpr std::uint64_t drawnFileLimit = 40ull << 20;

// A sequence of at most `count` operations drawn from `seed`: the same seed, count, found
// kinds and history always give the same sequence, on every machine. On a new file
// (`history` empty) it starts with `open create` (through the second door when that is
// found refused; empty when both are); on a file that earlier sequences left, `history`
// (their operations, each descriptor closed at its end) makes the model's file first, and
// the sequence goes on from there. It never has an operation any of whose kinds ahead
// (Model::kindsAhead) is in `found`, and ends early when no operation can come next. A
// `kill`, when there is one, is the last operation. Lengths, offsets and truncations are
// drawn around the usual boundaries (4 KiB to 4 MiB) and around each of `sizes` (the
// service's configured sizes, below 8 MiB).
kestexplore::Sequence drawSequence(std::uint64_t seed, std::size_t count, const std::set<std::string> &found,
                                   const kestexplore::Sequence &history = {},
                                   const std::vector<std::uint64_t> &sizes = {});

} // namespace kest::explore
