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
// is always the last operation. The faults are kest's to make, between two calls, to a
// service it started:
//
//     server kill           the server's daemon killed (SIGKILL); `origin kill` the origin's
//     server restart        started again on the same port and configuration
//     server pause 3        stopped (SIGSTOP) and resumed 3 seconds later
//     disk free 4096        the export filled until 4096 bytes are free
//     rollback 65536        the file cut to 65536 bytes in the export while its daemon is down
//     rewrite 4096 @ 0      4096 bytes from offset 0 rewritten in the export while it is down
//     cut at write          the connection reset at the next write, once the whole of it
//                           reached the server and before its answer reached the client
//     cut at write 4096     the same, once 4096 bytes of the write's data reached the server
//     stall at sync 12      the answer to the next sync held back 12 seconds
//
// After a fault a call may fail; what the calls before it acknowledged must hold, or a
// call must fail. Before the read-back at the end the service is made whole again.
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
enum class Action { Kill, Restart, Pause };      // what a fault does to a daemon
// The requests at which a cut or a stall happens, as the client sends them for the calls.
enum class Request { Open, Read, Write, Sync, Truncate, Close, Stat };
constexpr Request allRequests[] = {Request::Open,     Request::Read,  Request::Write, Request::Sync,
                                   Request::Truncate, Request::Close, Request::Stat};

constexpr int slotCount = 3;

struct Op {
    Verb verb = Verb::Fstat;
    Slot slot = Slot::A;
    Mode mode = Mode::ReadOnly;   // of an open
    std::uint64_t length = 0;     // of a pread or pwrite
    std::uint64_t offset = 0;     // of a pread or pwrite; the size of a ftruncate or rollback;
                                  // the seconds of a pause or stall; the bytes a full disk leaves
                                  // free; the bytes of its request's data a cut lets through
    Action action = Action::Kill; // of a fault to a daemon
    Request request = Request::Write; // of a cut or a stall
    bool partial = false;             // of a cut: after `offset` bytes of the request's data
    bool operator==(const Op &o) const;
};

using Sequence = std::vector<Op>;

// Whether an operation acts on an open descriptor (an open, a stat by path and a kill do not).
bool onDescriptor(Verb v);

// Whether it is a fault that kest makes to the service, not a call of the client.
bool isFault(Verb v);

// The request's word in a cut or a stall: "write".
const char *requestWord(Request r);

// The longest pause (or stall) a fault may make, in seconds.
constexpr std::uint64_t longestPause = 60;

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
