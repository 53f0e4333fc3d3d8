// A reproducer: the shortest sequence that shows a finding, saved as a file of operations
// that `kest explore --replay` runs again. Its finding and where it came from come first,
// as comments:
//
//     # kest explore reproducer: Fstat after Ftruncate on the same descriptor
//     # finding: fstat-after-ftruncate
//     # Fstat gave size 0; POSIX requires 7 (set by operation 2)
//     # seed 1, sequence 2
//     # replay: kest explore --replay FILE TARGET
//     open create
//     ftruncate 7
//     fstat -> size
#pragma once

#include "kestexplore/model.hh"

#include <optional>

#include <cstddef>
#include <string>

namespace kest::explore {

struct Round;

// The name of a reproducer's file: the target's name (if any) and the kind.
std::string reproducerName(const std::string &target, const std::string &kind);

// The text of a reproducer of `finding`, shown by `ops`, from `origin` ("seed 1, sequence 2").
std::string reproducerText(const kestexplore::Finding &finding, const kestexplore::Sequence &ops,
                           const std::string &origin);
// The same of what `body` holds (a sequence or a round on a shared file, as text).
std::string reproducerText(const kestexplore::Finding &finding, const std::string &body, const std::string &origin);

// Saves the reproducer of the `way`th way a kind was met (from 1) in `folder` ("" for the
// current one), never through a link at its name; its path, or "" when it could not be
// saved.
std::string saveReproducer(const std::string &folder, const std::string &target, const kestexplore::Finding &finding,
                           const kestexplore::Sequence &ops, const std::string &origin, std::size_t way);
std::string saveReproducer(const std::string &folder, const std::string &target, const kestexplore::Finding &finding,
                           const std::string &body, const std::string &origin, std::size_t way);

// The operations of the reproducer at `path`, and in `kind` the kind it was saved for (""
// when it names none). It reads only a regular file, of at most maxReproducerBytes and
// lines of at most maxReproducerLineBytes, and never waits on a pipe; throws
// std::runtime_error naming the file and line when it is not a reproducer whose
// operations can come in their order. A reproducer of a round on a shared file fills
// `round` (when given) instead, and gives no operations.
kestexplore::Sequence readReproducer(const std::string &path, std::string &kind, std::optional<Round> *round = nullptr);
constexpr std::size_t maxReproducerBytes = 1 << 20, maxReproducerLineBytes = 65536;

} // namespace kest::explore
