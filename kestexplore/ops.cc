/*
 * Turns the operations of a sequence into text and back, driven by one table built from ops.def.
 * Each table row ties a verb to its word and to a shape, and the shape decides both what
 * describe() writes after the word and what parseOp() accepts there. parseSequence() splits a text
 * into lines, hands the ones that hold an operation to parseOp() and turns a refusal into an
 * exception with the line's number. Printing and parsing must change together, or a printed
 * sequence no longer reads back as the same operations.
 */
#include "kestexplore/ops.hh"

#include <sstream>
#include <stdexcept>

namespace kest::kestexplore {

namespace {

// What follows an operation's word in its line.
enum class Shape { Mode, LengthAtOffset, Size, SeenSize, None, Daemon, Free, Cut, Stall };

// One operation's row: `shape` selects the branch taken in describe() and parseOp(), `call` is the
// name that callName() starts from, and `onDescriptor` is what the function of that name returns.
struct VerbRow {
    Verb verb;
    const char *word;
    Shape shape;
    const char *call;
    bool onDescriptor;
};

// Expands the list that also makes the Verb enum, so a new entry in ops.def gets its enumerator
// and its row together. A new shape also needs a case in both describe() and parseOp().
constexpr VerbRow verbRows[] = {
#define KEST_OP(verb, word, shape, call, onDescriptor) {Verb::verb, word, Shape::shape, call, onDescriptor},
#include "kestexplore/ops.def"
#undef KEST_OP
};

const VerbRow &rowOf(Verb v)
{
    for (const VerbRow &r : verbRows)
        if (r.verb == v) return r;
    return verbRows[0]; // every Verb has its row: the enum is made from the same table
}

const char *modeWord(Mode m)
{
    switch (m) {
    case Mode::ReadOnly: return "ro";
    case Mode::ReadWrite: return "rw";
    case Mode::Create: return "create";
    }
    return "?";
}

// A whole unsigned decimal number, nothing else.
bool number(const std::string &word, std::uint64_t &value)
{
    // Nineteen digits at most keeps std::stoull from throwing: 9999999999999999999 is below the
    // 64-bit limit of 18446744073709551615, while some twenty-digit numbers are above it. The
    // digit test also refuses signs and spaces, which stoull would take. On failure `value` is
    // left as it was.
    if (word.empty() || word.size() > 19 || word.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoull(word);
    return true;
}

// Searches by the words requestWord() prints, so both directions share one spelling. A request
// missing from allRequests could be printed but not read back. `request` changes only on a match.
bool requestNamed(const std::string &word, Request &request)
{
    for (Request r : allRequests)
        if (word == requestWord(r)) {
            request = r;
            return true;
        }
    return false;
}

} // namespace

const char *requestWord(Request r)
{
    switch (r) {
    case Request::Open: return "open";
    case Request::Read: return "read";
    case Request::Write: return "write";
    case Request::Sync: return "sync";
    case Request::Truncate: return "truncate";
    case Request::Close: return "close";
    case Request::Stat: return "stat";
    }
    return "?";
}

bool onDescriptor(Verb v) { return rowOf(v).onDescriptor; }

bool isFault(Verb v)
{
    // This list is kept by hand, apart from the table. A new fault must be added here too, or
    // parseOp() would let it carry a `b:` or `door:` prefix.
    return v == Verb::Server || v == Verb::Origin || v == Verb::Disk || v == Verb::Rollback || v == Verb::Rewrite ||
           v == Verb::Cut || v == Verb::Stall;
}

bool Op::operator==(const Op &o) const
{
    // The action counts only for a daemon fault, and the request and `partial` only for a cut or a
    // stall; elsewhere they are leftovers that the text form doesn't show. The other fields are
    // compared for every verb, so an operation built by hand should leave the unused ones at their
    // defaults to equal its parsed form.
    const Shape shape = rowOf(verb).shape;
    return verb == o.verb && slot == o.slot && mode == o.mode && length == o.length && offset == o.offset &&
           (shape != Shape::Daemon || action == o.action) &&
           ((shape != Shape::Cut && shape != Shape::Stall) || (request == o.request && partial == o.partial));
}

std::string describe(const Op &op)
{
    std::string line = op.slot == Slot::B ? "b: " : op.slot == Slot::Door ? "door: " : "";
    line += rowOf(op.verb).word;
    switch (rowOf(op.verb).shape) {
    case Shape::Mode: line += std::string(" ") + modeWord(op.mode); break;
    case Shape::LengthAtOffset: line += " " + std::to_string(op.length) + " @ " + std::to_string(op.offset); break;
    case Shape::Size: line += " " + std::to_string(op.offset); break;
    case Shape::SeenSize: line += " -> size"; break;
    case Shape::None: break;
    case Shape::Daemon:
        line += op.action == Action::Kill      ? " kill"
                : op.action == Action::Restart ? " restart"
                                               : " pause " + std::to_string(op.offset);
        break;
    case Shape::Free: line += " free " + std::to_string(op.offset); break;
    case Shape::Cut:
        // The byte count is written only for a partial cut, since `partial` and not the offset
        // tells the two forms apart: "cut at write 0" and "cut at write" are different operations.
        line += std::string(" at ") + requestWord(op.request) + (op.partial ? " " + std::to_string(op.offset) : "");
        break;
    case Shape::Stall: line += std::string(" at ") + requestWord(op.request) + " " + std::to_string(op.offset); break;
    }
    return line;
}

std::string describe(const Sequence &ops)
{
    std::string text;
    for (const Op &op : ops) text += describe(op) + "\n";
    return text;
}

std::string plainQuote(const std::string &word) { return "'" + word + "'"; }

std::optional<Op> parseOp(const std::string &line, std::string &why, const QuoteWord &quote)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    Op op;
    // `at` is the index of the next unread word and `left`, below, the number of words after the
    // verb. For "door: pread 8192 @ 0", `at` ends at 2 and `left` is 3.
    std::size_t at = 0;
    if (!words.empty() && (words[0] == "a:" || words[0] == "b:" || words[0] == "door:")) {
        op.slot = words[0] == "a:" ? Slot::A : words[0] == "b:" ? Slot::B : Slot::Door;
        ++at;
    }
    if (at >= words.size()) {
        why = "no operation";
        return std::nullopt;
    }
    const std::string verb = words[at++];
    const std::size_t left = words.size() - at;
    const VerbRow *row = nullptr;
    for (const VerbRow &r : verbRows)
        if (verb == r.word) row = &r;
    if (!row) {
        why = "no operation named " + quote(verb);
        return std::nullopt;
    }
    op.verb = row->verb;
    // Each case tests `left` before it indexes `words`, and the short-circuit order keeps a short
    // line from being read past its end. Requiring an exact count also refuses trailing words.
    // number() may already have filled a field when a later test fails, but that partly filled
    // `op` is never returned.
    switch (row->shape) {
    case Shape::Mode:
        if (left != 1 || (words[at] != "ro" && words[at] != "rw" && words[at] != "create")) {
            why = verb + " takes ro, rw or create";
            return std::nullopt;
        }
        op.mode = words[at] == "ro" ? Mode::ReadOnly : words[at] == "rw" ? Mode::ReadWrite : Mode::Create;
        break;
    case Shape::LengthAtOffset:
        if (left != 3 || words[at + 1] != "@" || !number(words[at], op.length) || !number(words[at + 2], op.offset)) {
            why = verb + " takes LENGTH @ OFFSET";
            return std::nullopt;
        }
        break;
    case Shape::Size:
        if (left != 1 || !number(words[at], op.offset)) {
            why = verb + " takes a SIZE";
            return std::nullopt;
        }
        break;
    case Shape::SeenSize:
        // Nothing may follow but "-> size".
        if (left != 0 && !(left == 2 && words[at] == "->" && words[at + 1] == "size")) {
            why = verb + " takes \"-> size\" or nothing after it";
            return std::nullopt;
        }
        break;
    case Shape::None:
        if (left != 0) {
            why = verb + " takes nothing after it";
            return std::nullopt;
        }
        break;
    case Shape::Daemon:
        // A pause shares `offset` with sizes and positions, here as seconds: "pause 60" is
        // accepted, "pause 0" and "pause 61" are refused.
        if (left == 1 && (words[at] == "kill" || words[at] == "restart")) {
            op.action = words[at] == "kill" ? Action::Kill : Action::Restart;
        } else if (left == 2 && words[at] == "pause" && number(words[at + 1], op.offset) && op.offset > 0 &&
                   op.offset <= longestPause) {
            op.action = Action::Pause;
        } else {
            why = verb + " takes kill, restart or pause SECONDS (1 to " + std::to_string(longestPause) + ")";
            return std::nullopt;
        }
        break;
    case Shape::Free:
        if (left != 2 || words[at] != "free" || !number(words[at + 1], op.offset)) {
            why = verb + " takes free BYTES";
            return std::nullopt;
        }
        break;
    case Shape::Cut:
        // Only a write may carry a byte count: "at write 4096" is accepted and "at read 4096"
        // refused.
        if ((left != 2 && left != 3) || words[at] != "at" || !requestNamed(words[at + 1], op.request) ||
            (left == 3 && (op.request != Request::Write || !number(words[at + 2], op.offset)))) {
            why = verb + " takes at REQUEST (open, read, write, sync, truncate, close or stat), or at write BYTES";
            return std::nullopt;
        }
        op.partial = left == 3;
        break;
    case Shape::Stall:
        if (left != 3 || words[at] != "at" || !requestNamed(words[at + 1], op.request) ||
            !number(words[at + 2], op.offset) || op.offset == 0 || op.offset > longestPause) {
            why = verb + " takes at REQUEST SECONDS (open, read, write, sync, truncate, close or stat; 1 to " +
                  std::to_string(longestPause) + ")";
            return std::nullopt;
        }
        break;
    }
    if (isFault(op.verb) && op.slot != Slot::A) {
        why = "a fault names no descriptor";
        return std::nullopt;
    }
    return op;
}

Sequence parseSequence(const std::string &text, const QuoteWord &quote)
{
    Sequence ops;
    std::istringstream in(text);
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before blank lines and comments are skipped, so the number in a message matches
        // the line in the text as given.
        ++number;
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        std::string why;
        std::optional<Op> op = parseOp(line, why, quote);
        if (!op) throw std::invalid_argument("line " + std::to_string(number) + ": " + why);
        // parseOp() has no notion of the cap, so a line can be well formed and still be refused
        // here. The limit itself is allowed: 67108864 passes, 67108865 does not.
        if (op->offset > fileCap || op->length > fileCap)
            throw std::invalid_argument("line " + std::to_string(number) + ": beyond the file cap of " +
                                        std::to_string(fileCap >> 20) + " MiB");
        ops.push_back(*op);
    }
    return ops;
}

std::string callName(const Op &op)
{
    // Only an open has its mode in the name; for other verbs the mode is unused and the table's
    // name is enough.
    if (op.verb != Verb::Open) return rowOf(op.verb).call;
    return std::string(rowOf(op.verb).call) + (op.mode == Mode::ReadOnly    ? " read-only"
                                               : op.mode == Mode::ReadWrite ? " read-write"
                                                                            : " create");
}

} // namespace kest::kestexplore
