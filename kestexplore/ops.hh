// The operations of an explored sequence and their text form, one per line, as kest
// prints a reproducer and the driver reads it:
//
//     open create
//     pwrite 4096 @ 1000000
//     ftruncate 65536
//     fstat -> size
//     b: open ro
//     door: pread 8192 @ 0
//
// A line names the descriptor it acts on first: none is the first descriptor (`a`),
// `b:` a second one on the same file at the same time, `door:` one opened through the
// second door (another client of the service, or the service behind it). `stat` asks
// by path through the descriptor's door; `kill` ends the writer with its files open and
// is always the last operation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kest::kestexplore {

// Every operation, from the table of them (ops.def).
enum class Verb {
#define KEST_OP(verb, word, shape, call, onDescriptor) verb,
#include "kestexplore/ops.def"
#undef KEST_OP
};
constexpr Verb allVerbs[] = {
#define KEST_OP(verb, word, shape, call, onDescriptor) Verb::verb,
#include "kestexplore/ops.def"
#undef KEST_OP
};
enum class Slot { A, B, Door };
enum class Mode { ReadOnly, ReadWrite, Create }; // Create: create and truncate, read-write

constexpr int slotCount = 3;

struct Op {
    Verb verb = Verb::Fstat;
    Slot slot = Slot::A;
    Mode mode = Mode::ReadOnly;   // of an open
    std::uint64_t length = 0;     // of a pread or pwrite
    std::uint64_t offset = 0;     // of a pread or pwrite; the size of a ftruncate
    bool operator==(const Op &o) const;
};

using Sequence = std::vector<Op>;

// Whether an operation acts on an open descriptor (an open, a stat by path and a kill do not).
bool onDescriptor(Verb v);

// "pwrite 4096 @ 1000000", "b: open ro", "fstat -> size".
std::string describe(const Op &op);

// How a reason quotes a word of the text it could not read. The driver reads only what
// kest wrote and quotes it as it is ('word'); kest reads files people give it and passes
// its one escaping helper, so that no byte of a file reaches its messages raw.
using QuoteWord = std::function<std::string(const std::string &)>;
std::string plainQuote(const std::string &word);

// The line as describe() writes it (the "-> size" of fstat and stat may be left out);
// nothing for a line that is not one. `why` says what is wrong with it.
std::optional<Op> parseOp(const std::string &line, std::string &why, const QuoteWord &quote = plainQuote);

// Each operation on its own line.
std::string describe(const Sequence &ops);

// A sequence from text: one operation a line; blank lines and lines starting with '#'
// are skipped. Throws std::invalid_argument naming the line that is not an operation.
Sequence parseSequence(const std::string &text, const QuoteWord &quote = plainQuote);

// The POSIX call an operation makes, as a finding names it: "Pread", "Open read-write".
std::string callName(const Op &op);

// The largest file a sequence makes: the model holds each file once, in memory.
constexpr std::uint64_t fileCap = 64ull << 20;

} // namespace kest::kestexplore
