#include "kestexplore/ops.hh"

#include <sstream>
#include <stdexcept>

namespace kest::kestexplore {

namespace {

const char *verbWord(Verb v)
{
    switch (v) {
    case Verb::Open: return "open";
    case Verb::Close: return "close";
    case Verb::Pread: return "pread";
    case Verb::Pwrite: return "pwrite";
    case Verb::Ftruncate: return "ftruncate";
    case Verb::Fstat: return "fstat";
    case Verb::Stat: return "stat";
    case Verb::Fsync: return "fsync";
    case Verb::Kill: return "kill";
    }
    return "?";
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
    if (word.empty() || word.size() > 19 || word.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoull(word);
    return true;
}

} // namespace

bool Op::operator==(const Op &o) const
{
    return verb == o.verb && slot == o.slot && mode == o.mode && length == o.length && offset == o.offset;
}

std::string describe(const Op &op)
{
    std::string line = op.slot == Slot::B ? "b: " : op.slot == Slot::Door ? "door: " : "";
    line += verbWord(op.verb);
    switch (op.verb) {
    case Verb::Open: line += std::string(" ") + modeWord(op.mode); break;
    case Verb::Pread:
    case Verb::Pwrite: line += " " + std::to_string(op.length) + " @ " + std::to_string(op.offset); break;
    case Verb::Ftruncate: line += " " + std::to_string(op.offset); break;
    case Verb::Fstat:
    case Verb::Stat: line += " -> size"; break;
    default: break;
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
    // Nothing may follow the verb (fstat and stat: nothing but "-> size").
    auto expectNone = [&](bool size) {
        if (left == 0) return true;
        why = verb + " takes " + (size ? "\"-> size\" or nothing" : "nothing") + " after it";
        return false;
    };
    if (verb == "open") {
        op.verb = Verb::Open;
        if (left != 1 || (words[at] != "ro" && words[at] != "rw" && words[at] != "create")) {
            why = "open takes ro, rw or create";
            return std::nullopt;
        }
        op.mode = words[at] == "ro" ? Mode::ReadOnly : words[at] == "rw" ? Mode::ReadWrite : Mode::Create;
    } else if (verb == "pread" || verb == "pwrite") {
        op.verb = verb == "pread" ? Verb::Pread : Verb::Pwrite;
        if (left != 3 || words[at + 1] != "@" || !number(words[at], op.length) || !number(words[at + 2], op.offset)) {
            why = verb + " takes LENGTH @ OFFSET";
            return std::nullopt;
        }
    } else if (verb == "ftruncate") {
        op.verb = Verb::Ftruncate;
        if (left != 1 || !number(words[at], op.offset)) {
            why = "ftruncate takes a SIZE";
            return std::nullopt;
        }
    } else if (verb == "fstat" || verb == "stat") {
        op.verb = verb == "fstat" ? Verb::Fstat : Verb::Stat;
        if (left == 2 && words[at] == "->" && words[at + 1] == "size") return op;
        if (!expectNone(true)) return std::nullopt;
    } else if (verb == "close" || verb == "fsync" || verb == "kill") {
        op.verb = verb == "close" ? Verb::Close : verb == "fsync" ? Verb::Fsync : Verb::Kill;
        if (!expectNone(false)) return std::nullopt;
    } else {
        why = "no operation named " + quote(verb);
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
        ++number;
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        std::string why;
        std::optional<Op> op = parseOp(line, why, quote);
        if (!op) throw std::invalid_argument("line " + std::to_string(number) + ": " + why);
        if (op->offset > fileCap || op->length > fileCap)
            throw std::invalid_argument("line " + std::to_string(number) + ": beyond the file cap of " +
                                        std::to_string(fileCap >> 20) + " MiB");
        ops.push_back(*op);
    }
    return ops;
}

std::string callName(const Op &op)
{
    switch (op.verb) {
    case Verb::Open:
        return op.mode == Mode::ReadOnly ? "Open read-only" : op.mode == Mode::ReadWrite ? "Open read-write"
                                                                                        : "Open create";
    case Verb::Close: return "Close";
    case Verb::Pread: return "Pread";
    case Verb::Pwrite: return "Pwrite";
    case Verb::Ftruncate: return "Ftruncate";
    case Verb::Fstat: return "Fstat";
    case Verb::Stat: return "Stat";
    case Verb::Fsync: return "Fsync";
    case Verb::Kill: return "Kill";
    }
    return "?";
}

} // namespace kest::kestexplore
