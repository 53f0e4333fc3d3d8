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

// The seed of sequence `number` (0: the first) of a run from `seed`: sequences drawn from
// neighbouring seeds share nothing.
std::uint64_t sequenceSeed(std::uint64_t seed, std::uint64_t number);

// The seed that client `client` (from 1) of an exploring shared out among several draws
// its sequences from: the run's own for the first (client 1 of 1 is the run alone), one
// that shares nothing with it for each other.
std::uint64_t shareSeed(std::uint64_t seed, std::size_t client);

// The most sequences in a row that go on with one file.
constexpr std::uint64_t maxChain = 8;

// Whether the sequence drawn from `seed` (a sequenceSeed) goes on with the file that the
// `inRow` sequences before it left, as an application keeps a file for long: half the
// sequences do, up to maxChain in a row; the others begin a new file.
bool goesOn(std::uint64_t seed, std::uint64_t inRow);

// A file that sequences go on with, as its history left it: the operations that made it
// (every descriptor closed at their end) and the model of the file they made, so that the
// next sequence starts from the model instead of replaying operations that wrote tens of
// MiB. Empty: a new file.
struct FileHistory {
    kestexplore::Sequence ops;
    kestexplore::Model model;
};

// The history of a file that `ops` made, from a new file: `ops` replayed into the model.
FileHistory historyOf(const kestexplore::Sequence &ops);

// A sequence as drawn, the model of its file once the sequence ran to its end, and the
// kinds of finding a wrong result of each operation would be where it stands
// (Model::kindsOf): what running it could show.
struct Drawn {
    kestexplore::Sequence ops;
    kestexplore::Model model;
    std::vector<std::vector<std::string>> kinds; // one entry for each of `ops`
};

// What `file` becomes once `drawn` ran on it to its end: its operations go on with the
// drawn ones, and every descriptor still open is closed, as the driver closes them.
FileHistory wentOn(FileHistory file, Drawn drawn);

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

// The same sequence on `file`, from its model, with the model once it ran.
Drawn drawOn(const FileHistory &file, std::uint64_t seed, std::size_t count, const std::set<std::string> &found,
             const std::vector<std::uint64_t> &sizes);
// `drawn`, a sequence on a new file, cut to its first few operations (3 to 10) with faults
// among them, drawn from `seed`
// and `menu` (the faults the service can suffer: a fault of each verb and action it can
// make; a pause's seconds, a full disk's free bytes and a rollback's size are drawn): a
// kill is mostly followed by a restart later on, and the kinds are those after the fault.
// One sequence in two; the others, or when the faults would meet a kind in `found`, come
// back as they were.
Drawn withFaults(Drawn drawn, std::uint64_t seed, const std::vector<kestexplore::Op> &menu,
                 const std::set<std::string> &found);

// The same, taking the file's model over instead of copying it (a file of tens of MiB):
// `file` keeps its operations, and its model is left empty.
Drawn drawOn(FileHistory &&file, std::uint64_t seed, std::size_t count, const std::set<std::string> &found,
             const std::vector<std::uint64_t> &sizes);

} // namespace kest::explore
