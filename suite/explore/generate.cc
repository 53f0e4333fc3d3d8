#include "explore/generate.hh"

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <vector>

namespace kest::explore {

using namespace kestexplore;

namespace {

// Numbers from std::mt19937_64, whose output the standard fixes, mapped to ranges here
// rather than by the standard distributions, whose mapping each library chooses: a seed
// must give the same sequence on every machine.
class Draw {
public:
    explicit Draw(std::uint64_t seed) : engine_(seed) {}

    // Uniform in [0, n), n > 0: the few lowest outputs, which would favour the small
    // results, are drawn again.
    std::uint64_t below(std::uint64_t n)
    {
        const std::uint64_t skip = (0 - n) % n; // 2^64 mod n
        for (;;) {
            const std::uint64_t r = engine_();
            if (r >= skip) return r % n;
        }
    }

    // Uniform in [low, high].
    std::uint64_t between(std::uint64_t low, std::uint64_t high) { return low + below(high - low + 1); }

    bool oneIn(std::uint64_t n) { return below(n) == 0; }

    // An index of `weights`, each drawn in proportion to its weight.
    template <std::size_t N> std::size_t weighted(const std::array<unsigned, N> &weights)
    {
        std::uint64_t total = 0;
        for (unsigned w : weights) total += w;
        std::uint64_t r = below(total);
        for (std::size_t i = 0; i < N; ++i) {
            if (r < weights[i]) return i;
            r -= weights[i];
        }
        return N - 1;
    }

    template <typename Items> typename Items::value_type pick(const Items &items) { return items[below(items.size())]; }

private:
    std::mt19937_64 engine_;
};

// Sizes either side of the boundaries where a call is split or a buffer fills: a page
// (4 KiB) and two, a cache's or an integrity layer's block (64 KiB), a mebibyte, and the
// largest buffer an xrootd server gives one request by default (2 MiB, xrd.buffers).
constexpr std::array<std::uint64_t, 18> usualBoundaries{4095,    4096,    4097,    8191,    8192,    8193,
                                                   65535,   65536,   65537,   1048575, 1048576, 1048577,
                                                   2097151, 2097152, 2097153, 4194303, 4194304, 4194305};

// A configured size up to which lengths and offsets are drawn around it: 8 MiB, so that a
// file of a few such writes stays within drawnFileLimit.
constexpr std::uint64_t maxConfiguredSize = 8ull << 20;

// How many random operations are drawn for a step before falling back on the simple ones.
constexpr int drawsPerStep = 64;

Op makeOp(Verb verb, Slot slot)
{
    Op op;
    op.verb = verb;
    op.slot = slot;
    return op;
}

Op opening(Slot slot, Mode mode)
{
    Op op = makeOp(Verb::Open, slot);
    op.mode = mode;
    return op;
}

class Generator {
public:
    Generator(std::uint64_t seed, const std::set<std::string> &found, std::size_t history, Model model,
              const std::vector<std::uint64_t> &sizes)
        : draw_(seed), found_(found), history_(history), boundaries_(usualBoundaries.begin(), usualBoundaries.end()),
          model_(std::move(model))
    {
        for (std::uint64_t size : sizes)
            if (size > 1 && size < maxConfiguredSize)
                for (std::uint64_t near : {size - 1, size, size + 1})
                    if (std::find(boundaries_.begin(), boundaries_.end(), near) == boundaries_.end())
                        boundaries_.push_back(near);
    }

    Sequence run(std::size_t count)
    {
        Sequence ops;
        if (count == 0) return ops;
        if (history_ == 0) { // a new file: its create comes first
            const Op first = opening(Slot::A, Mode::Create);
            const Op doorFirst = opening(Slot::Door, Mode::Create);
            if (acceptable(first)) add(ops, first);
            else if (acceptable(doorFirst)) add(ops, doorFirst);
            else return ops;
        }

        // A kill ends the few sequences that have one, so that every other operation of
        // theirs runs first.
        const Op kill = makeOp(Verb::Kill, Slot::A);
        const bool killed = count > 1 && draw_.oneIn(16) && acceptable(kill);
        const std::size_t before = killed ? count - 1 : count;
        while (ops.size() < before) {
            const std::optional<Op> op = next();
            if (!op) break;
            add(ops, *op);
        }
        if (killed) add(ops, kill);
        return ops;
    }

    // The model of the file once what run() drew ran.
    Model &&model() { return std::move(model_); }
    // What a wrong result of each operation drawn would be, where it stands.
    std::vector<std::vector<std::string>> &&kinds() { return std::move(kinds_); }

private:
    void add(Sequence &ops, const Op &op)
    {
        kinds_.push_back(model_.kindsOf(op));
        model_.apply(op, history_ + ops.size());
        ops.push_back(op);
        if (op.verb == Verb::Pwrite && op.length > 0) {
            written_.push_back(op);
            if (written_.size() > 8) written_.erase(written_.begin());
        }
    }

    // Whether `op` can come next: the model allows it, it meets no kind found, and it keeps
    // the file below drawnFileLimit.
    bool acceptable(const Op &op) const
    {
        if (!model_.allows(op)) return false;
        if (op.verb == Verb::Pwrite && op.offset + op.length >= drawnFileLimit) return false;
        if (op.verb == Verb::Ftruncate && op.offset >= drawnFileLimit) return false;
        for (const std::string &kind : model_.kindsAhead(op))
            if (found_.count(kind)) return false;
        return true;
    }

    std::optional<Op> next()
    {
        for (int i = 0; i < drawsPerStep; ++i) {
            const Op op = drawOp();
            if (acceptable(op)) return op;
        }
        // Found kinds or the descriptors' state rule out most of what is drawn: one of
        // the simple operations that can still come, if any.
        // In the table's order: the opens of each mode, the calls on a descriptor (a read or
        // write of one byte), a stat by path through either door; never a kill, which is
        // drawn apart.
        std::vector<Op> simple;
        for (Slot s : {Slot::A, Slot::B, Slot::Door})
            for (Verb v : allVerbs) {
                if (v == Verb::Open) {
                    for (Mode m : {Mode::ReadOnly, Mode::ReadWrite, Mode::Create})
                        if (s != Slot::Door || m != Mode::Create) simple.push_back(opening(s, m));
                } else if (onDescriptor(v)) {
                    Op op = makeOp(v, s);
                    if (v == Verb::Pread || v == Verb::Pwrite) op.length = 1;
                    simple.push_back(op);
                } else if (v != Verb::Kill && !isFault(v) && s != Slot::B) {
                    simple.push_back(makeOp(v, s));
                }
            }
        std::vector<Op> possible;
        for (const Op &op : simple)
            if (acceptable(op)) possible.push_back(op);
        if (possible.empty()) return std::nullopt;
        return possible[draw_.below(possible.size())];
    }

    // The first descriptor most often; the second and the second door's less.
    Slot drawSlot() { return std::array<Slot, 3>{Slot::A, Slot::B, Slot::Door}[draw_.weighted<3>({6, 2, 2})]; }

    Mode drawMode(Slot slot, bool writing)
    {
        // Through the second door, now and then a new copy altogether, as a file replaced
        // at an origin behind a cache.
        if (slot == Slot::Door)
            return draw_.oneIn(6) ? Mode::Create : writing || draw_.oneIn(2) ? Mode::ReadWrite : Mode::ReadOnly;
        // Create empties the file: rarely.
        const std::size_t m = draw_.weighted<3>({writing ? 0u : 3u, 6, 1});
        return m == 0 ? Mode::ReadOnly : m == 1 ? Mode::ReadWrite : Mode::Create;
    }

    // A distance past the end of the file: the gap a write or truncate leaves.
    std::uint64_t drawGap()
    {
        switch (draw_.weighted<4>({2, 2, 4, 1})) {
        case 0: return 1;
        case 1: return 4096;
        case 2: return draw_.between(1, 64 << 10);
        default: return draw_.between(1, 1 << 20);
        }
    }

    // Small and large alike: a few bytes, the sizes around the boundaries, up to 64 KiB,
    // and 64 KiB to 4 MiB about as often, where a client or a server splits a call or
    // fills a buffer.
    std::uint64_t drawLength()
    {
        switch (draw_.weighted<6>({20, 50, 90, 90, 60, 30})) {
        case 0: return 0;
        case 1: return draw_.between(1, 16);
        case 2: return draw_.pick(boundaries_);
        case 3: return draw_.between(1, 64 << 10);
        case 4: return draw_.between(64 << 10, 1 << 20);
        default: return draw_.between(1 << 20, 4 << 20);
        }
    }

    // Inside the file, exactly at its end, past it, or at a page boundary.
    std::uint64_t drawOffset()
    {
        const std::uint64_t size = model_.size();
        switch (draw_.weighted<5>({5, 3, 2, 2, 1})) {
        case 0: return size ? draw_.below(size) : 0;
        case 1: return size;
        case 2: return size + drawGap();
        case 3: return draw_.pick(boundaries_);
        default: return 0;
        }
    }

    // Shrinking, extending, to 0, to the same size or to a page boundary.
    std::uint64_t drawTruncation()
    {
        const std::uint64_t size = model_.size();
        switch (draw_.weighted<5>({3, 3, 1, 2, 1})) {
        case 0: return size ? draw_.below(size) : 0;
        case 1: return size + drawGap();
        case 2: return 0;
        case 3: return size;
        default: return draw_.pick(boundaries_);
        }
    }

    // One operation, possibly one the state rules out; an operation on a descriptor that
    // is closed (or read-only, to write) becomes the open (or close) that it needs.
    Op drawOp()
    {
        // What is drawn, each as often as its weight says (a new operation: its kind and
        // weight at the end, and how its operation is made below).
        enum Kind : std::size_t { Pwrite, Pread, Ftruncate, Fstat, Stat, Fsync, OpenClose, kindCount };
        static constexpr std::array<unsigned, kindCount> weights{22, 22, 8, 10, 5, 5, 8};
        const std::size_t kind = draw_.weighted(weights);
        // By path, through either door.
        if (kind == Stat) return makeOp(Verb::Stat, draw_.oneIn(4) ? Slot::Door : Slot::A);
        const Slot slot = drawSlot();
        const bool writing = kind == Pwrite || kind == Ftruncate;
        if (kind == OpenClose || !model_.isOpen(slot))
            return model_.isOpen(slot) ? makeOp(Verb::Close, slot) : opening(slot, drawMode(slot, writing));
        if (writing && !model_.writable(slot)) return makeOp(Verb::Close, slot);
        switch (kind) {
        case Pread:
            // Now and then what a recent write wrote, through whichever door: what one
            // client wrote is read by another, and a cache that kept older bytes shows.
            if (!written_.empty() && draw_.oneIn(3)) {
                Op op = written_[draw_.below(written_.size())];
                op.verb = Verb::Pread;
                op.slot = slot;
                return op;
            }
            [[fallthrough]];
        case Pwrite: {
            Op op = makeOp(kind == Pwrite ? Verb::Pwrite : Verb::Pread, slot);
            op.length = drawLength();
            op.offset = drawOffset();
            return op;
        }
        case Ftruncate: {
            Op op = makeOp(Verb::Ftruncate, slot);
            op.offset = drawTruncation();
            return op;
        }
        case Fstat: return makeOp(Verb::Fstat, slot);
        default: return makeOp(Verb::Fsync, slot);
        }
    }

    Draw draw_;
    std::vector<Op> written_; // the last few writes
    const std::set<std::string> &found_;
    const std::size_t history_; // operations of the file's history: the model holds them
    std::vector<std::uint64_t> boundaries_; // the usual ones and the service's configured sizes
    Model model_;
    std::vector<std::vector<std::string>> kinds_; // of each operation drawn
};

} // namespace

std::uint64_t sequenceSeed(std::uint64_t seed, std::uint64_t number)
{
    std::uint64_t z = seed + 0x9e3779b97f4a7c15ull * (number + 1);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

std::uint64_t shareSeed(std::uint64_t seed, std::size_t client)
{
    return client <= 1 ? seed : sequenceSeed(seed, (1ull << 62) + client);
}

bool goesOn(std::uint64_t seed, std::uint64_t inRow) { return inRow < maxChain && (seed >> 63) == 0; }

FileHistory historyOf(const Sequence &ops)
{
    FileHistory file;
    for (std::size_t i = 0; i < ops.size(); ++i) file.model.apply(ops[i], i);
    file.ops = ops;
    return file;
}

FileHistory wentOn(FileHistory file, Drawn drawn)
{
    file.ops.insert(file.ops.end(), drawn.ops.begin(), drawn.ops.end());
    file.model = std::move(drawn.model);
    for (Slot slot : {Slot::A, Slot::B, Slot::Door})
        if (file.model.isOpen(slot)) {
            const Op close = makeOp(Verb::Close, slot);
            file.model.apply(close, file.ops.size());
            file.ops.push_back(close);
        }
    return file;
}

Sequence drawSequence(std::uint64_t seed, std::size_t count, const std::set<std::string> &found,
                      const Sequence &history, const std::vector<std::uint64_t> &sizes)
{
    FileHistory file = historyOf(history);
    return Generator(seed, found, file.ops.size(), std::move(file.model), sizes).run(count);
}

namespace {

Drawn drawn(Generator &&g, std::size_t count)
{
    Drawn d;
    d.ops = g.run(count);
    d.model = g.model();
    d.kinds = g.kinds();
    return d;
}

} // namespace

Drawn drawOn(const FileHistory &file, std::uint64_t seed, std::size_t count, const std::set<std::string> &found,
             const std::vector<std::uint64_t> &sizes)
{
    return drawn(Generator(seed, found, file.ops.size(), file.model, sizes), count);
}

Drawn drawOn(FileHistory &&file, std::uint64_t seed, std::size_t count, const std::set<std::string> &found,
             const std::vector<std::uint64_t> &sizes)
{
    Model model = std::move(file.model);
    file.model = Model();
    return drawn(Generator(seed, found, file.ops.size(), std::move(model), sizes), count);
}

namespace {

// The request a call sends, where a cut or a stall can meet it.
std::optional<Request> requestOf(Verb verb)
{
    switch (verb) {
    case Verb::Open: return Request::Open;
    case Verb::Pread: return Request::Read;
    case Verb::Pwrite: return Request::Write;
    case Verb::Fsync: return Request::Sync;
    case Verb::Ftruncate: return Request::Truncate;
    case Verb::Close: return Request::Close;
    case Verb::Stat: return Request::Stat;
    default: return std::nullopt; // an fstat answers from what the client holds
    }
}

} // namespace

Drawn withFaults(Drawn drawn, std::uint64_t seed, const std::vector<Op> &menu, const std::set<std::string> &found)
{
    Draw draw(seed ^ 0x6661756c74730000ull); // apart from the operations' own draws
    if (menu.empty() || drawn.ops.size() < 2 || !draw.oneIn(2)) return drawn;
    // A kill twice as often as each other fault: a lost server is the commonest of them.
    std::vector<std::size_t> weighted;
    for (std::size_t i = 0; i < menu.size(); ++i)
        for (int w = (menu[i].verb == Verb::Server || menu[i].verb == Verb::Origin) && menu[i].action == Action::Kill ? 2 : 1;
             w > 0; --w)
            weighted.push_back(i);
    Op fault = menu[weighted[draw.below(weighted.size())]];
    // A short sequence: each replay of a fault takes seconds, and what the fault did shows
    // before later operations (a create) hide it.
    Sequence ops(drawn.ops.begin(), drawn.ops.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                            drawn.ops.size(), 3 + draw.below(8))));
    // After the create, before any later operation; half the time among the last few, so
    // that what the fault did is what the sequence ends with (a later create would hide it).
    const std::size_t last = ops.size() - 1;
    const std::size_t at = draw.oneIn(2) ? last + 1 - draw.below(std::min<std::size_t>(4, last)) : 1 + draw.below(last);
    Model before;
    for (std::size_t i = 0; i < at; ++i) before.apply(ops[i], i);
    if (fault.action == Action::Pause && (fault.verb == Verb::Server || fault.verb == Verb::Origin))
        fault.offset = draw.oneIn(2) ? draw.between(1, 6) : draw.between(12, 16); // within the client's 10 s bound, or past it
    if (fault.verb == Verb::Disk) fault.offset = draw.oneIn(3) ? 0 : draw.between(1, 64 << 10);
    if (fault.verb == Verb::Rollback) fault.offset = before.size() ? draw.below(before.size()) : 0;
    if (fault.verb == Verb::Rewrite) { // within the file as it is, or just past its end
        fault.offset = draw.below(before.size() + 1);
        fault.length = draw.between(1, 256 << 10);
    }
    if (fault.verb == Verb::Cut || fault.verb == Verb::Stall) {
        // At the request of a call that comes after it through the relay (the second door
        // goes to the service directly), a write if none does.
        std::vector<std::size_t> later;
        for (std::size_t i = at; i < ops.size(); ++i)
            if (ops[i].slot != Slot::Door && requestOf(ops[i].verb)) later.push_back(i);
        const Op *next = later.empty() ? nullptr : &ops[later[draw.below(later.size())]];
        // A held answer matters most to a write, which the server may do all the same.
        if (fault.verb == Verb::Stall && !draw.oneIn(4))
            for (std::size_t i : later)
                if (ops[i].verb == Verb::Pwrite) next = &ops[i];
        fault.request = next ? *requestOf(next->verb) : Request::Write;
        if (fault.verb == Verb::Cut && next && next->verb == Verb::Pwrite && next->length > 1 && draw.oneIn(2)) {
            fault.partial = true; // in the middle of the write's data
            fault.offset = draw.below(next->length);
        }
        if (fault.verb == Verb::Stall) fault.offset = draw.oneIn(3) ? draw.between(1, 6) : draw.between(12, 16);
    }
    ops.insert(ops.begin() + static_cast<std::ptrdiff_t>(at), fault);
    if (fault.action == Action::Kill && (fault.verb == Verb::Server || fault.verb == Verb::Origin) && !draw.oneIn(4)) {
        Op restart = fault;
        restart.action = Action::Restart;
        const std::size_t back = at + 1 + draw.below(ops.size() - at);
        ops.insert(ops.begin() + static_cast<std::ptrdiff_t>(back), restart);
        // Half the time the sequence ends as another writer's: its descriptors closed before
        // the kill (so that the writer is let in), the file made again while the server that
        // held it is down, and read by a fresh reader once that server is back, then its size
        // asked. Where a cluster then holds the name twice, the old copy may answer.
        if (fault.verb == Verb::Server && draw.oneIn(2)) {
            Op open{Verb::Open}, write{Verb::Pwrite}, close{Verb::Close}, read{Verb::Pread}, stat{Verb::Stat};
            open.mode = Mode::Create;
            write.length = read.length = draw.between(1, 4 << 20);
            Op reopen = open;
            reopen.mode = Mode::ReadOnly;
            ops.resize(at);
            for (Slot slot : {Slot::A, Slot::B, Slot::Door})
                if (before.isOpen(slot)) {
                    Op closing{Verb::Close};
                    closing.slot = slot;
                    ops.push_back(closing);
                }
            ops.insert(ops.end(), {fault, open, write, close, restart, reopen, read, close, stat});
        }
    }
    Drawn faulted;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (!faulted.model.allows(ops[i])) return drawn;
        for (const std::string &kind : faulted.model.kindsAhead(ops[i]))
            if (found.count(kind)) return drawn;
        faulted.kinds.push_back(faulted.model.kindsOf(ops[i]));
        faulted.model.apply(ops[i], i);
    }
    for (const std::string &kind : faulted.model.readBackKinds())
        if (found.count(kind)) return drawn;
    faulted.ops = std::move(ops);
    return faulted;
}

} // namespace kest::explore
