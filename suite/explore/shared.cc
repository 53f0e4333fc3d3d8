/*
 * Draws, parses, runs and shrinks rounds of calls that several clients make on one file, and
 * judges each answer against a model of that file. canCome and take are one small state machine of
 * open descriptors: parsing, validating and repairing walk the steps through it in order, asking
 * canCome before take. runRound adds steps that make the file and close what is left open, hands
 * each step to its client's StepRunner, then gives the answer to the Oracle. The Oracle's state
 * follows from the answers so far, so it must see them in the order the calls were made.
 * shrinkRound cuts steps, repairs what remains and has it replayed.
 */
#include "explore/shared.hh"

#include "kestexplore/kinds.hh"
#include "tools/text.hh"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kest::explore {

using namespace kestexplore;

namespace {

const char *const prefix = "shared-";

std::string kindOf(const std::string &what) { return prefix + what; }

// Slot, length and offset are put to fixed values, so the word depends on the verb and mode alone
// and the same call gives the same kind from either descriptor.
std::string verbWord(const Step &s) { return s.remove ? "remove" : callSlug(Op{s.op.verb, Slot::A, s.op.mode, 0, 0}); }

// "client 2's pread 4096 @ 0".
std::string whose(const Step &s) { return "client " + std::to_string(s.client) + "'s " + describe(Op(s.op)); }
std::string whoseStep(const Step &s)
{
    return s.remove ? "client " + std::to_string(s.client) + "'s remove" : whose(s);
}

// The descriptors of each client, to tell what can come next.
struct Open {
    bool writer = false;
    std::size_t openedAt = 0;
};
using Descriptors = std::map<std::pair<std::size_t, Slot>, Open>;

// Whether `s` can come next, given what is open; `removed` once a remove came.
bool canCome(const Round &r, const Step &s, const Descriptors &open, bool removed)
{
    // Clients count from 1. A 0 has to go here, because the start of the part below is reckoned
    // from client - 1 and would wrap.
    if (s.client < 1 || s.client > r.clients) return false;
    if (s.remove) return true;
    const Op &op = s.op;
    const auto d = open.find({s.client, op.slot});
    if (op.slot == Slot::Door) return false;
    switch (op.verb) {
    // A slot takes one open at a time. Create is kept out because runRound makes the file itself.
    // An open after a remove may come: its failure is what the Oracle looks for.
    case Verb::Open: return d == open.end() && op.mode != Mode::Create;
    case Verb::Stat: return true;
    // The Oracle holds the file to one size for the whole round, so no client may cut it. The only
    // ftruncate is the one runRound adds while making the file.
    case Verb::Kill:
    case Verb::Ftruncate: return false;
    default: break;
    }
    if (d == open.end()) return false;
    // After a remove a descriptor can only be closed, so no read, write or fstat of the removed
    // file is left to judge.
    if (removed && op.verb != Verb::Close) return false;
    // With parts of 4096 bytes, client 2 owns [4096, 8192): a pwrite of 4096 @ 4096 fits, one of
    // 4096 @ 4097 does not.
    const std::uint64_t start = (s.client - 1) * r.part, end = start + r.part;
    if (op.verb == Verb::Pwrite)
        return d->second.writer && op.length > 0 && op.offset >= start && op.offset + op.length <= end;
    // A read may start right at the end of the file or run past it; checkRead works out how many
    // bytes it must then give.
    if (op.verb == Verb::Pread) return op.offset <= r.size() && op.length > 0;
    return true;
}

// Records a step that canCome has accepted; it checks nothing itself. A remove leaves the
// descriptors in the map, so that their closes can still come. An open in any mode but read-only
// counts as a writer.
void take(const Step &s, std::size_t at, Descriptors &open, bool &removed)
{
    if (s.remove) {
        removed = true;
        return;
    }
    if (s.op.verb == Verb::Open) open[{s.client, s.op.slot}] = Open{s.op.mode != Mode::ReadOnly, at};
    if (s.op.verb == Verb::Close) open.erase({s.client, s.op.slot});
}

// `r` without the steps that can no longer come where they stand.
Round repaired(Round r)
{
    Descriptors open;
    bool removed = false;
    std::vector<Step> kept;
    for (const Step &s : r.steps)
        if (canCome(r, s, open, removed)) {
            // Only kept steps change the state, so one dropped step takes its dependents along:
            // without client 2's open, its pread finds no descriptor and goes, and so does its
            // close.
            take(s, kept.size(), open, removed);
            kept.push_back(s);
        }
    r.steps = std::move(kept);
    return r;
}

// What each step of a round must give, as the clients' steps come.
class Oracle {
public:
    // The vectors have one entry more than there are clients, so that client K is at index K;
    // entry 0 is unused. Both images start as zeros, which is what a file cut to its size from
    // nothing reads as. The round is held by reference and must outlive the Oracle.
    explicit Oracle(const Round &r)
        : round_(r), settled_(r.size(), '\0'), now_(r.size(), '\0'), version_(r.clients + 1, 0),
          writing_(r.clients + 1, false), closer_(r.clients + 1)
    {
    }

    // Checks what `s` gave; false with `f` set when it is not what the rules allow. `number`
    // is the write's, for a pwrite.
    bool check(const Step &s, std::size_t index, const StepSeen &seen, std::uint64_t number, Finding &f)
    {
        const std::string error = seen.error ? std::strerror(seen.error) : "";
        if (s.remove) {
            if (seen.error) return refused(s, index, error, f);
            removed_ = true;
            remover_ = s;
            return true;
        }
        const Op &op = s.op;
        const auto key = std::make_pair(s.client, op.slot);
        switch (op.verb) {
        case Verb::Open:
            if (removed_) {
                if (!seen.error) {
                    open_[key] = Descriptor{};
                    return afterRemove(s, index, "opened", f);
                }
                return true;
            }
            // The descriptor being opened is not yet in open_, so the text names only those that
            // were there before it.
            if (seen.error) return refused(s, index, error, f, besideWhom(s));
            {
                Descriptor d;
                d.writer = op.mode != Mode::ReadOnly;
                // A writer's open raises its part's version, which ends the judging of that part
                // for every descriptor opened earlier. A reader that noted version 1 finds 2 from
                // then on, even once the writer has closed again.
                if (d.writer) {
                    ++version_[s.client];
                    writing_[s.client] = true;
                }
                d.version = version_;
                d.settled.resize(round_.clients + 1);
                // A part whose writer is open now stays unsettled for the whole life of this
                // descriptor. The writer's later close does not change that; only a fresh open can
                // be held to what it left.
                for (std::size_t k = 1; k <= round_.clients; ++k) d.settled[k] = !writing_[k];
                open_[key] = d;
            }
            return true;
        case Verb::Close: {
            const auto d = open_.find(key);
            // Read before the erase, which ends the iterator. The descriptor goes even when the
            // close fails, but a failed close settles nothing.
            const bool writer = d != open_.end() && d->second.writer;
            if (d != open_.end()) open_.erase(d);
            if (seen.error) return refused(s, index, error, f);
            // Only a writer's successful close moves bytes from now_ to settled_, and only those
            // of its own part: for client 2 and parts of 4096, bytes 4096 to 8191. Until then
            // readers are not held to them.
            if (writer && !removed_) {
                const std::uint64_t start = (s.client - 1) * round_.part;
                std::copy(now_.begin() + static_cast<std::ptrdiff_t>(start),
                          now_.begin() + static_cast<std::ptrdiff_t>(start + round_.part),
                          settled_.begin() + static_cast<std::ptrdiff_t>(start));
                writing_[s.client] = false;
                closer_[s.client] = s;
            }
            return true;
        }
        case Verb::Pwrite:
            if (seen.error) return refused(s, index, error, f);
            if (static_cast<std::uint64_t>(seen.result) != op.length) {
                f = Finding{index, kindOf("short-pwrite"), "Pwrite in a client's own part of a shared file wrote less",
                            whose(s) + " wrote " + std::to_string(seen.result) + " bytes; POSIX requires all " +
                                std::to_string(op.length)};
                return false;
            }
            // Fills the model with the bytes of the write of this number, the same number that
            // runRound gave the client's step. They go to now_ alone, since the other clients need
            // not see them before the close.
            fill(number, op.offset, &now_[op.offset], op.length);
            return true;
        case Verb::Pread:
            if (seen.error) return refused(s, index, error, f);
            return checkRead(s, index, seen, f);
        case Verb::Fstat:
        case Verb::Stat:
            if (removed_ && op.verb == Verb::Stat) return seen.error ? true : afterRemove(s, index, "found", f);
            if (seen.error) return refused(s, index, error, f);
            if (static_cast<std::uint64_t>(seen.result) != round_.size()) {
                const std::string call = op.verb == Verb::Stat ? "stat" : "fstat";
                f = Finding{index, kindOf(call + "-size"),
                            callName(op) + " of a shared file reported another size than it has",
                            whose(s) + " gave size " + std::to_string(seen.result) + "; the file has " +
                                std::to_string(round_.size()) + " bytes from its making on"};
                // The file had size 0 between its create and its ftruncate, so a 0 is an earlier
                // state of it, while another wrong size is not.
                f.stale = seen.result == 0;
                return false;
            }
            return true;
        case Verb::Ftruncate:
            return seen.error ? refused(s, index, error, f) : true;
        default: return true;
        }
    }

private:
    // What a read can be held to is fixed at the open: both vectors are copies from that moment,
    // and checkRead compares the versions with the current ones.
    struct Descriptor {
        bool writer = false;
        std::vector<std::uint64_t> version; // each part's version when it was opened
        std::vector<bool> settled;          // each part had no writer then
    };

    // "while client 1 has it open for writing".
    std::string besideWhom(const Step &s) const
    {
        std::vector<std::string> others;
        for (const auto &[key, d] : open_)
            others.push_back("client " + std::to_string(key.first) + (key.first == s.client ? " itself" : "") +
                             (d.writer ? " for writing" : " for reading"));
        return others.empty() ? "" : " while the file was open by " + joined(others);
    }

    // Returns false in every case, so that check can fill the finding and give its verdict in one
    // statement.
    bool refused(const Step &s, std::size_t index, const std::string &error, Finding &f,
                 const std::string &beside = "") const
    {
        const std::string verb = verbWord(s);
        f = Finding{index, kindOf("refused-" + verb),
                    (s.remove ? std::string("Remove") : callName(s.op)) + " of a shared file refused",
                    whoseStep(s) + " was refused" + beside + ": " + error};
        f.error = error;
        return false;
    }

    // Called for an open or a stat that succeeded although the file was gone. It needs remover_,
    // which is set along with removed_.
    bool afterRemove(const Step &s, std::size_t index, const std::string &what, Finding &f) const
    {
        const std::string verb = s.op.verb == Verb::Open ? "open" : "stat";
        f = Finding{index, kindOf(verb + "-after-remove"),
                    callName(s.op) + " of a shared file that another client removed",
                    whose(s) + " " + what + " the file after " + whoseStep(remover_) +
                        " returned; a removed file is gone for every client"};
        f.stale = true;
        return false;
    }

    bool checkRead(const Step &s, std::size_t index, const StepSeen &seen, Finding &f) const
    {
        const Op &op = s.op;
        if (removed_) return true; // what a descriptor opened before the remove reads is its own
        // The inner min keeps the subtraction from wrapping for an offset past the end. In a file
        // of 8192 bytes, a pread of 4096 @ 6000 must give 2192 bytes, and one @ 8192 must give 0.
        const std::uint64_t expected = std::min(op.length, round_.size() - std::min(op.offset, round_.size()));
        if (static_cast<std::uint64_t>(seen.result) != expected) {
            f = Finding{index, kindOf("short-pread"), "Pread of a shared file read other than its size allows",
                        whose(s) + " read " + std::to_string(seen.result) + " bytes; POSIX requires " +
                            std::to_string(expected) + " of a file of " + std::to_string(round_.size())};
            return false;
        }
        const auto d = open_.find({s.client, op.slot});
        if (d == open_.end()) return true;
        std::size_t piece = 0;
        // Walks the read part by part, in step with the client's digests, which are cut at the
        // same multiples. With parts of 4096, a pread of 8192 @ 2048 gives the pieces [2048,
        // 4096), [4096, 8192) and [8192, 10240). The piece count must advance for parts that are
        // not judged too, or later digests would be matched with the wrong part.
        for (std::uint64_t at = op.offset; at < op.offset + expected; ++piece) {
            const std::size_t k = static_cast<std::size_t>(at / round_.part) + 1;
            const std::uint64_t end = std::min(op.offset + expected, k * round_.part);
            // Three conditions make a part's bytes certain: it is another client's, it had no
            // writer when this descriptor was opened, and no writer has opened it since. Without
            // the last, bytes of a newer write would count as wrong.
            const bool judged = k != s.client && d->second.settled[k] && d->second.version[k] == version_[k];
            // A digest that is missing counts as a difference, just as a wrong one does.
            if (judged && (piece >= seen.digests.size() ||
                           seen.digests[piece] != digest(settled_.data() + at, static_cast<std::size_t>(end - at)))) {
                // The kind follows from the range alone, so a read of the whole file in the middle
                // of a round gives the read-back kind too.
                const bool whole = op.offset == 0 && expected == round_.size();
                const std::string left = closer_[k] ? "what client " + std::to_string(closer_[k]->client) + "'s close left"
                                                    : "what the file held when it was made (zeros)";
                f = Finding{index, kindOf(whole ? "read-back-after-close" : "pread-after-close"),
                            whole ? "The shared file read back lacks what a client's close left"
                                  : "Pread of a shared file after another client's close",
                            whose(s) + " read other bytes in client " + std::to_string(k) + "'s part [" +
                                std::to_string(at) + ", " + std::to_string(end) + ") than " + left +
                                " there; POSIX has an open after a close see what it left"};
                return false;
            }
            at = end;
        }
        return true;
    }

    const Round &round_;
    // Both images span the whole file, so a file offset is an index into either of them.
    std::string settled_, now_; // what the closes left; what the writes made
    std::vector<std::uint64_t> version_; // of each part: its writer's opens
    std::vector<bool> writing_;          // each part has its writer open
    std::vector<std::optional<Step>> closer_; // each part's last writer's close
    std::map<std::pair<std::size_t, Slot>, Descriptor> open_;
    bool removed_ = false;
    Step remover_;
};

// Mind the order: length comes before offset, as in Op. The mode counts only for an open; canCome
// ignores it for other calls, which pass ReadOnly as a filler.
Step make(std::size_t client, Verb verb, Slot slot = Slot::A, Mode mode = Mode::ReadOnly, std::uint64_t length = 0,
          std::uint64_t offset = 0)
{
    Step s;
    s.client = client;
    s.op = Op{verb, slot, mode, length, offset};
    return s;
}

} // namespace

// The op of a remove means nothing, so two removes by the same client are equal whatever it holds.
bool Step::operator==(const Step &o) const { return client == o.client && remove == o.remove && (remove || op == o.op); }

std::string describe(const Step &s)
{
    return "client " + std::to_string(s.client) + ": " + (s.remove ? "remove" : describe(s.op));
}

std::string describe(const Round &r)
{
    // parseRound must be able to read this back, so a change of the wording here needs the same
    // change in its formats.
    std::string out = "shared " + std::to_string(r.clients) + " clients, " + std::to_string(r.part) + " bytes each\n";
    for (const Step &s : r.steps) out += describe(s) + "\n";
    return out;
}

bool holdsRound(const std::string &text)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The first line that is neither blank nor a comment decides. A text without such a line
        // holds no round.
        if (line.empty() || line[0] == '#' || line.find_first_not_of(" \t\r") == std::string::npos) continue;
        return line.rfind("shared ", 0) == 0;
    }
    return false;
}

Round parseRound(const std::string &text, const QuoteWord &quote)
{
    Round r;
    bool header = false;
    std::istringstream lines(text);
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        // A carriage return left at the end would count as a tail in the header and keep "remove"
        // from matching.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line.find_first_not_of(" \t") == std::string::npos) continue;
        const std::string where = "line " + std::to_string(number);
        if (!header) {
            // The tail is there to catch anything after "each": it makes sscanf return 3 instead
            // of 2. The limit divides rather than multiplies, so that a huge part cannot overflow
            // it; 3 clients may have parts of up to 5592405 bytes.
            unsigned long long clients = 0, part = 0;
            char tail = 0;
            if (std::sscanf(line.c_str(), "shared %llu clients, %llu bytes each%c", &clients, &part, &tail) != 2 ||
                clients < 2 || clients > 64 || part < 1 || part > (16ull << 20) / clients)
                throw std::invalid_argument(where + " is not \"shared N clients, N bytes each\" (2 to 64 clients, "
                                                    "16 MiB in all at most): " + quote(line));
            r.clients = clients;
            r.part = part;
            header = true;
            continue;
        }
        unsigned long client = 0;
        // sscanf returns 1 as soon as the number is read, even if the colon is missing, but then
        // never reaches %n, so used stays 0. For "client 2: b: pread 4096 @ 65536" it is 10, and
        // the operation starts at "b:".
        int used = 0;
        if (std::sscanf(line.c_str(), "client %lu: %n", &client, &used) != 1 || used == 0)
            throw std::invalid_argument(where + " is not \"client K: STEP\": " + quote(line));
        Step s;
        s.client = client;
        const std::string rest = line.substr(static_cast<std::size_t>(used));
        if (rest == "remove") {
            s.remove = true;
        } else {
            std::string why;
            const std::optional<Op> op = parseOp(rest, why, quote);
            if (!op) throw std::invalid_argument(where + ": " + why);
            s.op = *op;
        }
        r.steps.push_back(s);
    }
    if (!header) throw std::invalid_argument("no line \"shared N clients, N bytes each\"");
    // The order is checked once all lines are read. The error counts steps from 1, so blank lines,
    // comments and the header are not in its number.
    Descriptors open;
    bool removed = false;
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
        if (!canCome(r, r.steps[i], open, removed))
            throw std::invalid_argument("step " + std::to_string(i + 1) + " (" + describe(r.steps[i]) +
                                        ") cannot come there");
        take(r.steps[i], i, open, removed);
    }
    return r;
}

bool validRound(const Round &r)
{
    Descriptors open;
    bool removed = false;
    for (std::size_t i = 0; i < r.steps.size(); ++i) {
        if (!canCome(r, r.steps[i], open, removed)) return false;
        take(r.steps[i], i, open, removed);
    }
    return true;
}

// Kept by hand beside the code that forms the kinds: a new one in the Oracle or runRound has to be
// added here too.
std::vector<std::string> sharedKinds()
{
    std::vector<std::string> all;
    for (const char *verb : {"open-create", "open-read-only", "open-read-write", "ftruncate", "pwrite", "pread", "close",
                             "fstat", "stat", "remove"}) {
        all.push_back(kindOf(std::string("refused-") + verb));
        all.push_back(kindOf(std::string("hung-") + verb));
    }
    for (const char *what : {"short-pwrite", "short-pread", "pread-after-close", "read-back-after-close", "stat-size",
                             "fstat-size", "open-after-remove", "stat-after-remove"})
        all.push_back(kindOf(what));
    return all;
}

Round drawRound(std::uint64_t seed, std::size_t clients, const std::set<std::string> &found)
{
    // The round depends on the order of the draws as well as on the seed. A draw added, removed or
    // moved below changes the rounds that known seeds give.
    std::mt19937_64 rng(seed);
    auto below = [&](std::uint64_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
    Round r;
    r.clients = clients;
    // The part is halved until the file fits in 16 MiB, the limit parseRound sets. With 64
    // clients, 1048576 is halved twice, to 262144.
    const std::uint64_t parts[] = {4096, 65536, 262144, 1048576};
    r.part = parts[below(4)];
    while (r.part > 4096 && r.size() > (16ull << 20)) r.part /= 2;
    // A service that refuses an open beside another descriptor is kept clear of it.
    const bool besideWriter = found.count(besideKind(true)) || found.count(kindOf("refused-open-read-only")) ||
                              found.count(kindOf("refused-open-read-write"));
    // A refused read-only open is laid to a writer alone, but a refused read-write open may be due
    // to a reader or a writer, so it sets both flags.
    const bool besideReader = found.count(besideKind(false)) || found.count(kindOf("refused-open-read-write"));
    // Cut to the room left in the part, but at least 1, since canCome takes no empty read or
    // write. At 4000 in a part of 4096, a choice of 4096 becomes 96.
    auto length = [&](std::uint64_t room) {
        const std::uint64_t choices[] = {1, 4096, r.part / 2, r.part};
        return std::max<std::uint64_t>(1, std::min(room, choices[below(4)]));
    };
    // Each client's sessions, in its own order.
    std::vector<std::vector<Step>> own(clients + 1);
    for (std::size_t k = 1; k <= clients; ++k) {
        const std::uint64_t start = (k - 1) * r.part;
        for (std::uint64_t session = 0, n = 1 + below(3); session < n; ++session) {
            // Of five draws, two give a writing session, two a reading one and one a lone stat. A
            // session closes what it opened, so a client holds at most one descriptor at a time.
            const std::uint64_t kind = below(5);
            if (kind < 2) { // a writing session in its own part
                own[k].push_back(make(k, Verb::Open, Slot::A, Mode::ReadWrite));
                for (std::uint64_t w = 0, writes = 1 + below(3); w < writes; ++w) {
                    const std::uint64_t at = below(r.part);
                    own[k].push_back(make(k, Verb::Pwrite, Slot::A, Mode::ReadOnly, length(r.part - at), start + at));
                }
                own[k].push_back(make(k, Verb::Close, Slot::A));
            } else if (kind < 4) { // a reading session of another's part, or of the whole file
                own[k].push_back(make(k, Verb::Open, Slot::B, Mode::ReadOnly));
                for (std::uint64_t n2 = 0, reads = 1 + below(2); n2 < reads; ++n2) {
                    std::size_t other = 1 + static_cast<std::size_t>(below(clients));
                    // A client's own part would not be judged, so the next client's is read
                    // instead, wrapping round: client 3 of 3 reads client 1's.
                    if (other == k) other = other % clients + 1;
                    if (below(4) == 0) {
                        own[k].push_back(make(k, Verb::Pread, Slot::B, Mode::ReadOnly, r.size(), 0));
                    } else {
                        const std::uint64_t at = below(r.part);
                        own[k].push_back(make(k, Verb::Pread, Slot::B, Mode::ReadOnly, length(r.part - at),
                                              (other - 1) * r.part + at));
                    }
                }
                if (below(2) == 0) own[k].push_back(make(k, Verb::Fstat, Slot::B));
                own[k].push_back(make(k, Verb::Close, Slot::B));
            } else {
                own[k].push_back(make(k, Verb::Stat));
            }
        }
    }
    // The clients' steps interleaved: any client's next that can come now.
    std::vector<std::size_t> next(clients + 1, 0);
    Descriptors open;
    // Only an open ever has to wait; the other steps work on a descriptor their client already
    // holds, or on the path.
    auto allowed = [&](const Step &s) {
        if (s.op.verb != Verb::Open) return true;
        for (const auto &[key, d] : open) {
            if (besideWriter && d.writer) return false;
            if (besideReader && !d.writer && s.op.mode != Mode::ReadOnly) return false;
        }
        return true;
    };
    for (;;) {
        std::vector<std::size_t> ready;
        for (std::size_t k = 1; k <= clients; ++k)
            if (next[k] < own[k].size() && allowed(own[k][next[k]])) ready.push_back(k);
        // Nothing ready means that all steps are used up. An open waits only for a descriptor
        // whose holder has a read, write, fstat or close next, and those are always ready.
        if (ready.empty()) break;
        const std::size_t k = ready[below(ready.size())];
        const Step &s = own[k][next[k]++];
        bool removed = false;
        take(s, r.steps.size(), open, removed);
        r.steps.push_back(s);
    }
    // The whole file read back by two clients, so that each part is read by another; then,
    // in one round of three, a remove and what the others find after it.
    for (std::size_t k = 1; k <= std::min<std::size_t>(2, clients); ++k) {
        // All sessions have closed by now, so these opens meet no writer and every part but the
        // reader's own is judged.
        r.steps.push_back(make(k, Verb::Open, Slot::B, Mode::ReadOnly));
        r.steps.push_back(make(k, Verb::Pread, Slot::B, Mode::ReadOnly, r.size(), 0));
        r.steps.push_back(make(k, Verb::Close, Slot::B));
    }
    if (below(3) == 0) {
        const std::size_t remover = 1 + static_cast<std::size_t>(below(clients));
        Step remove;
        remove.client = remover;
        remove.remove = true;
        r.steps.push_back(remove);
        const std::size_t other = remover % clients + 1;
        r.steps.push_back(make(other, Verb::Stat));
        // This open has to fail, so no close is drawn for it; the one runRound adds is skipped
        // when the client holds no such descriptor.
        r.steps.push_back(make(other, Verb::Open, Slot::B, Mode::ReadOnly));
    }
    return repaired(std::move(r));
}

RoundRun runRound(const Round &round, const std::vector<StepRunner *> &clients, const std::string &url,
                  const std::atomic<bool> &stop)
{
    RoundRun result;
    // The file is made by the lowest client that still has a step, so a round whose client 1 was
    // shrunk away does not bring it back. A round without steps falls to client 1.
    std::size_t first = round.steps.empty() ? 1 : round.clients;
    for (const Step &s : round.steps) first = std::min(first, s.client);
    // The file made by the first client; every descriptor left open closed at the end.
    std::vector<Step> steps = {make(first, Verb::Open, Slot::A, Mode::Create),
                               make(first, Verb::Pwrite, Slot::A, Mode::ReadOnly, 0, 0),
                               make(first, Verb::Close, Slot::A)};
    // Replaces the pwrite that held its place. The new size goes in the last field, where other
    // calls have their offset. These steps must number roundMaking, which tells their findings
    // from the clients'.
    steps[1].op = Op{Verb::Ftruncate, Slot::A, Mode::ReadOnly, 0, round.size()};
    steps.insert(steps.end(), round.steps.begin(), round.steps.end());
    {
        // Walks the steps as planned to learn what they leave open. take does not check them, so
        // the round must be valid.
        Descriptors open;
        bool removed = false;
        for (std::size_t i = 0; i < round.steps.size(); ++i) take(round.steps[i], i, open, removed);
        for (const auto &[key, d] : open) steps.push_back(make(key.first, Verb::Close, key.second));
    }
    Oracle oracle(round);
    std::uint64_t writes = 0;
    std::set<std::pair<std::size_t, Slot>> opened; // the descriptors the clients hold
    for (std::size_t i = 0; i < steps.size() && !stop; ++i) {
        const Step &s = steps[i];
        const auto key = std::make_pair(s.client, s.op.slot);
        // A descriptor whose open failed as it had to (the file was removed) has nothing
        // more to do.
        if (!s.remove && onDescriptor(s.op.verb) && !opened.count(key)) continue;
        if (s.client < 1 || s.client > clients.size()) {
            result.fault = "the round names client " + std::to_string(s.client) + " of " + std::to_string(clients.size());
            return result;
        }
        // Writes are numbered from 1 across all clients, and the client and the Oracle make a
        // write's bytes from the same number. For a pread the number is the part's size, so that
        // the digests are cut where checkRead cuts them.
        const std::uint64_t number = s.op.verb == Verb::Pwrite && !s.remove ? ++writes
                                     : s.op.verb == Verb::Pread && !s.remove ? round.part
                                                                             : 0;
        StepSeen seen = clients[s.client - 1]->step(s.remove ? "remove" : describe(s.op), number, url, url, stop);
        if (seen.pid > 0 && std::find(result.pids.begin(), result.pids.end(), seen.pid) == result.pids.end())
            result.pids.push_back(seen.pid);
        result.callSeconds += seen.callSeconds;
        // Comes before any judging: a step that was cut short by the stop must not turn into a
        // fault or a finding.
        if (stop) return result;
        if (!seen.fault.empty()) {
            result.fault = seen.fault;
            return result;
        }
        ++result.ran;
        if (seen.hung) {
            const std::string verb = verbWord(s);
            result.finding = Finding{i, kindOf("hung-" + verb), seen.hung->title + " on a shared file",
                                     whoseStep(s) + ": " + seen.hung->detail};
            return result;
        }
        Finding f;
        if (!s.remove && s.op.verb == Verb::Open && !seen.error) opened.insert(key);
        if (!s.remove && s.op.verb == Verb::Close) opened.erase(key);
        if (!oracle.check(s, i, seen, number, f)) {
            // The index counts the three making steps, so the clients' first step has index 3.
            if (i < roundMaking) f.detail = "making the shared file: " + f.detail;
            result.finding = f;
            return result;
        }
    }
    return result;
}

ShrunkRound shrinkRound(const Round &failing, const Finding &finding,
                        const std::function<std::optional<Finding>(const Round &)> &replay, std::size_t maxReplays)
{
    ShrunkRound best{failing, finding, 0};
    auto tryRound = [&](Round candidate) {
        // Repaired before its size is compared, since a cut may take further steps with it. A
        // candidate no shorter than the best, such as one without a client that has no steps,
        // costs no replay.
        candidate = repaired(std::move(candidate));
        if (candidate.steps.size() >= best.round.steps.size() || best.replays >= maxReplays) return false;
        ++best.replays;
        const std::optional<Finding> f = replay(candidate);
        // Compared with the finding first given, not the latest one, so that shrinking cannot
        // drift from one finding to another by small changes.
        if (!f || !sameFinding(*f, finding)) return false;
        best.round = std::move(candidate);
        best.finding = *f;
        return true;
    };
    // Fewer clients first: each one's steps left out at once.
    for (std::size_t k = 1; k <= best.round.clients; ++k) {
        // Only the steps go; the number of clients and the part size stay, so the offsets of the
        // other steps keep their meaning.
        Round without = best.round;
        without.steps.erase(std::remove_if(without.steps.begin(), without.steps.end(),
                                           [&](const Step &s) { return s.client == k; }),
                            without.steps.end());
        tryRound(std::move(without));
    }
    // Then chunks of steps, halving down to one.
    for (std::size_t chunk = std::max<std::size_t>(1, best.round.steps.size() / 2); chunk >= 1; chunk /= 2) {
        for (std::size_t at = 0; at < best.round.steps.size();) {
            Round without = best.round;
            const std::size_t end = std::min(at + chunk, without.steps.size());
            without.steps.erase(without.steps.begin() + static_cast<std::ptrdiff_t>(at),
                                without.steps.begin() + static_cast<std::ptrdiff_t>(end));
            // After a success the next steps have moved up to this place, so the position stays;
            // otherwise it moves past the chunk. Once the replays are used up every try fails, and
            // the loops run out.
            if (!tryRound(std::move(without))) at += chunk;
        }
        if (chunk == 1) break;
    }
    return best;
}

} // namespace kest::explore
