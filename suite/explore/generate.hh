// Drawing the sequences kest explore runs: random operations on one remote file from a
// seed, each one the model allows at that point, none that would meet a kind of finding
// already found.
#pragma once

#include "kestexplore/model.hh"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace kest::explore {

// The size a drawn sequence keeps its file below: well within the model's fileCap, so
// that a run stays quick.
constexpr std::uint64_t drawnFileLimit = 16ull << 20;

// A sequence of at most `count` operations drawn from `seed`: the same seed, count and found
// kinds always give the same sequence, on every machine. It starts with `open create` (through
// the second door when that is found refused; empty when both are), never has an operation any
// of whose kinds ahead (Model::kindsAhead) is in `found`, and ends early when no operation can come next.
// A `kill`, when there is one, is the last operation.
kestexplore::Sequence drawSequence(std::uint64_t seed, std::size_t count, const std::set<std::string> &found);

} // namespace kest::explore
