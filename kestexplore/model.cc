/*
 * Replays a sequence of file operations in memory and compares each observed result with what the
 * replay predicts. A call goes through check, which lets checkCall compare it and hands it to
 * apply once it matches, so the state moves on when a result is accepted and stays put when a
 * finding is returned. Beside the bytes, apply keeps who made each stretch, who changed the size
 * and a log of changes; the first two decide which operation a finding blames, and the log tells
 * whether a wrong result is an old state of the file. Operations must be fed in sequence order,
 * because blame compares their indices and fill bytes depend on the count of writes. The read-back
 * checks compare the final file and leave the model unchanged.
 */
#include "kestexplore/model.hh"

#include "kestexplore/kinds.hh"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>

namespace kest::kestexplore {

std::uint64_t digest(const char *bytes, std::size_t length)
{
    std::uint64_t h = 1469598103934665603ull;
    // The cast keeps a byte above 0x7f from being sign-extended into the high bits of h, so the
    // result is the same whether char is signed or not. The product wraps modulo 2^64, and a
    // length of 0 returns the starting value.
    for (std::size_t i = 0; i < length; ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
    return h;
}

// The remainder is 0 to 250, so the result is 1 to 251. Write 1 puts 38 at position 0 and 117 at
// position 4095, then 129 at position 4096: one for the step and eleven for the new page. Blame
// recognises a write's bytes by this function, so it and fill must agree.
unsigned char fillByte(std::uint64_t ordinal, std::uint64_t position)
{
    return static_cast<unsigned char>(1 + (position + 37 * ordinal + 11 * (position >> 12)) % 251);
}

void fill(std::uint64_t ordinal, std::uint64_t position, char *into, std::size_t length)
{
    // fillByte runs up by one a byte, modulo 251, and jumps by eleven more at each 4096-byte
    // page: each stretch is copied from a ramp of two rounds of the values.
    static const std::array<char, 502> ramp = [] {
        std::array<char, 502> r{};
        for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<char>(1 + i % 251);
        return r;
    }();
    // One turn for each 4096-byte page touched, since v has to be worked out afresh where the page
    // term changes. From position 4000, 200 bytes are done as 96 and then 104.
    while (length > 0) {
        std::size_t v = (position + 37 * ordinal + 11 * (position >> 12)) % 251;
        std::size_t page = std::min<std::uint64_t>(length, 4096 - (position & 4095));
        position += page;
        length -= page;
        while (page > 0) {
            // v is at most 250 and n at most 251, so a copy ends at or before ramp index 501,
            // inside its 502 bytes. A full round of 251 brings v back to the same value.
            const std::size_t n = std::min<std::size_t>(page, 251);
            std::memcpy(into, ramp.data() + v, n);
            into += n;
            page -= n;
            v = (v + n) % 251;
        }
    }
}

namespace {

std::string through(const Op &op) { return op.slot == Slot::Door ? " through the second door" : ""; }

// "3a 3b 00…": a few bytes from `from`, as hex.
std::string hexBytes(std::string_view bytes, std::size_t from)
{
    // Shows at most eight bytes, with " ..." when more follow. When `from` is at or past the end
    // it gives "nothing", which is how a finding shows the side that ran out first.
    std::string out;
    char hex[4];
    for (std::size_t i = from; i < bytes.size() && i < from + 8; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
        out += (out.empty() ? "" : " ") + std::string(hex);
    }
    if (bytes.size() > from + 8) out += " ...";
    return out.empty() ? "nothing" : out;
}


} // namespace

bool sameFinding(const Finding &a, const Finding &b)
{
    // The index, title and detail are left out: the same finding in a shortened sequence has
    // another index, and its detail carries other offsets and operation numbers.
    return a.kind == b.kind && a.error == b.error && a.gone == b.gone && a.stale == b.stale && a.held == b.held;
}

std::string refusedTitle(const Op &op) { return callName(op) + " refused" + through(op); }
std::string hungTitle(const Op &op) { return callName(op) + " does not return" + through(op); }

Model::Model() = default;

// failed and empty are tested before the verb because both mark makers whose verb is Pwrite too. A
// rollback gives "ftruncate", as apply sets its maker's verb so, and a default Maker gives
// "create".
std::string Model::makerSlug(const Maker &m)
{
    return m.failed ? failedWriteMaker : m.empty ? "empty-pwrite" : m.verb == Verb::Pwrite ? "pwrite"
                                      : m.verb == Verb::Ftruncate ? "ftruncate" : m.verb == Verb::Rewrite ? "rewrite"
                                                                                                          : "create";
}

// Tests in the same order as makerSlug, so that a finding's kind and its title name the same
// maker.
std::string Model::makerTitle(const Maker &m)
{
    return m.failed ? "a Pwrite that failed" : m.empty ? "a Pwrite of 0 bytes past the end" : m.verb == Verb::Pwrite ? "Pwrite"
                                                         : m.verb == Verb::Ftruncate ? "Ftruncate"
                                                         : m.verb == Verb::Rewrite   ? "a rewrite in the export"
                                                                                     : "Open create";
}

// Keeps sequences within what apply can take in: the writes and truncations it lets through leave
// the file at or below fileCap. Operations that act on the export or the service rather than a
// descriptor are accepted with slot A alone, so the same fault is not explored once for each slot.
bool Model::allows(const Op &op) const
{
    const Descriptor &d = slots_[index(op.slot)];
    switch (op.verb) {
    // A slot holds one descriptor, so it must be closed first; an open that does not create needs
    // a file made earlier in the sequence.
    case Verb::Open: return !d.open && (op.mode == Mode::Create || created_);
    case Verb::Stat: return created_;
    case Verb::Kill: return fault_.empty(); // the check of a killed writer's file knows no fault
    case Verb::Server:
    case Verb::Origin:
    case Verb::Disk:
    case Verb::Cut:
    case Verb::Stall: return op.slot == Slot::A;
    case Verb::Rollback: return op.slot == Slot::A && created_ && op.offset <= fileCap;
    case Verb::Rewrite: return op.slot == Slot::A && created_ && op.length > 0 && op.offset + op.length <= fileCap;
    case Verb::Pwrite: return writable(op.slot) && op.offset + op.length <= fileCap;
    case Verb::Ftruncate: return writable(op.slot) && op.offset <= fileCap;
    // Reads may reach to twice fileCap, so that short and empty reads past the end are explored as
    // well.
    case Verb::Pread: return d.open && op.offset + op.length <= 2 * fileCap;
    default: return d.open;
    }
}

// Takes the id of the descriptor in the slot at this moment, so for an open apply has to fill the
// slot before it asks for the maker.
Model::Maker Model::makerOf(const Op &op, std::size_t index) const
{
    return {op.verb, slots_[Model::index(op.slot)].id, op.slot == Slot::Door, index};
}

Model::Maker Model::makerAt(std::uint64_t position) const
{
    // makers_ holds the start of each stretch, so the owner is the last entry at or before the
    // position. With starts at 0 and 100, position 99 belongs to the first and 100 to the second.
    // With no stretch there, whoever set the size answers.
    auto it = makers_.upper_bound(position);
    return it == makers_.begin() ? sizeMaker_ : std::prev(it)->second;
}

std::vector<std::pair<std::uint64_t, Model::Maker>> Model::makersIn(std::uint64_t from, std::uint64_t to) const
{
    std::vector<std::pair<std::uint64_t, Maker>> out;
    if (from >= to) return out;
    // The first pair starts at `from` itself, not where its stretch began. With starts at 0, 100
    // and 200, asking for [50, 200) gives pairs at 50 and 100. An empty or reversed range gives
    // none.
    out.emplace_back(from, makerAt(from));
    for (auto it = makers_.upper_bound(from); it != makers_.end() && it->first < to; ++it) out.push_back(*it);
    return out;
}

// Callers pass a length above 0. With a size of 100, 50 bytes written at 200 leave zeros from 100
// to 199, a size of 250, and this maker on everything from 100 on.
void Model::writeBytes(std::uint64_t ordinal, std::uint64_t offset, std::uint64_t length, const Maker &maker)
{
    // Logged as a Pwrite even for a rewrite, so that earlierSize and earlierBytes replay both
    // alike; the ordinal is enough to rebuild the bytes.
    changes_.push_back({Verb::Pwrite, ordinal, offset, length});
    // The old size is taken before the resize, as both the size step and the start of the gap need
    // it. A write that stays inside the file leaves sizeMaker_ alone.
    const std::uint64_t old = size();
    if (offset + length > old) {
        sizeSteps_.push_back({maker, old, offset + length});
        sizeMaker_ = maker;
        bytes_.resize(offset + length, '\0');
    }
    fill(ordinal, offset, &bytes_[offset], length);
    // A write past the end makes the gap before it too.
    setMaker(std::min(offset, old), offset + length, maker);
}

void Model::setMaker(std::uint64_t from, std::uint64_t to, const Maker &maker)
{
    if (from >= to) return;
    // Read before the erase, which may remove the entry that covers `to`. With one stretch X from
    // 0 in a file of 300 bytes, giving [100, 200) to Y must leave X at 0, Y at 100 and X again at
    // 200.
    const Maker after = makerAt(to);
    makers_.erase(makers_.lower_bound(from), makers_.lower_bound(to));
    makers_[from] = maker;
    // The old maker is put back when the file goes on past `to` and no stretch starts there
    // already. This reads the size of bytes_, so callers resize it first.
    if (to < bytes_.size() && makers_.find(to) == makers_.end()) makers_[to] = after;
}

std::string Model::kindAfter(const Op &op, const Maker &maker, bool byPath) const
{
    // Named by the call and the operation that made what it saw, and how the two stand:
    // the same descriptor, another one, or the other door. A call through the second door
    // that meets what the first meets is the same kind.
    const bool door = op.slot == Slot::Door;
    // The door is compared first, so a difference of doors outweighs one of descriptors. Changes
    // made in the export carry descriptor 0, and ids given to opens start at 1, so on the first
    // door they count as Other.
    const Standing standing = maker.door != door                                              ? Standing::OtherDoor
                              : byPath || maker.descriptor != slots_[index(op.slot)].id ? Standing::Other
                                                                                          : Standing::Same;
    return afterKind(op.verb, makerSlug(maker), standing);
}

// Finer than kindAfter: a call by path and a call on another descriptor share a kind but get
// different titles.
std::string Model::titleAfter(const Op &op, const Maker &maker, bool byPath) const
{
    const bool door = op.slot == Slot::Door;
    std::string title = callName(op) + " after " + makerTitle(maker);
    if (maker.door != door) title += " through the other door";
    else if (byPath) title += " through the same door";
    else if (maker.descriptor != slots_[index(op.slot)].id) title += " on another descriptor";
    else title += " on the same descriptor";
    return title;
}

Model::Maker Model::sizeBlamed(std::uint64_t seen) const
{
    const std::uint64_t now = size();
    // Searched from the newest step back, so the latest change that explains the size is blamed.
    // With sizes 0, 100 and then 40, a call that sees 100 missed the truncation from 100 to 40. A
    // size that no step crosses, such as 500 here, falls to the last to set the size.
    for (auto it = sizeSteps_.rbegin(); it != sizeSteps_.rend(); ++it) {
        if (seen > now && it->before >= seen && it->after < seen) return it->maker;
        if (seen < now && it->before <= seen && it->after > seen) return it->maker;
    }
    return sizeMaker_;
}

Model::Maker Model::sizeMakerFor(const Op &op, std::uint64_t seen) const
{
    // A descriptor asked to write nothing past the end (which POSIX says changes nothing)
    // may take that end as the file's size: what a larger Fstat shows is that write, unless
    // a truncation came after it.
    const Descriptor &d = slots_[index(op.slot)];
    // The indices decide which came last. For a file of 100 bytes, a Pwrite of 0 bytes at 300
    // explains an Fstat of 300, but not if an Ftruncate followed it. truncated_ has to be asked
    // first, because lastTruncate_ keeps its old value across a create.
    if (op.verb == Verb::Fstat && d.emptyWrite && seen > size() &&
        (!truncated_ || d.lastEmptyWrite.index > lastTruncate_.index))
        return d.lastEmptyWrite;
    return sizeBlamed(seen);
}

Finding Model::afterFinding(const Op &op, std::size_t index, const Maker &maker, bool byPath,
                            const std::string &detail) const
{
    return {index, kindAfter(op, maker, byPath), titleAfter(op, maker, byPath), detail};
}

std::vector<std::string> Model::kindsOf(const Op &op) const
{
    if (isFault(op.verb)) return {};
    // Any call can be refused, hang or return an odd value, so these three come first whatever the
    // verb.
    std::vector<std::string> kinds{refusal(op).kind, hungKind(op), oddReturnKind(op)};
    if (op.verb == Verb::Pwrite) {
        kinds.push_back(shortKind(op));
    } else if (op.verb == Verb::Fstat || op.verb == Verb::Stat) {
        // Any change of the size may be the one a wrong size misses.
        kinds.push_back(kindAfter(op, sizeMaker_, op.verb == Verb::Stat));
        for (const SizeStep &step : sizeSteps_) kinds.push_back(kindAfter(op, step.maker, op.verb == Verb::Stat));
        const Descriptor &d = slots_[index(op.slot)];
        // sizeMakerFor may blame this write although it changed no size, so it is in no size step
        // and has to be added by hand.
        if (op.verb == Verb::Fstat && d.emptyWrite) kinds.push_back(kindAfter(op, d.lastEmptyWrite, false));
        // Several steps often give the same kind, for instance two Pwrites on one descriptor;
        // sorting brings equal ones together for unique to drop.
        std::sort(kinds.begin(), kinds.end());
        kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    } else if (op.verb == Verb::Pread) {
        // Bytes past the end have no maker, so the range is cut at the size. A read wholly past
        // the end gives an empty range here and gets its kinds from the size steps below.
        const std::uint64_t end = std::min<std::uint64_t>(op.offset + op.length, size());
        for (const auto &[from, maker] : makersIn(op.offset, end)) kinds.push_back(kindAfter(op, maker, false));
        if (op.offset + op.length > size()) { // a short read misses a change of the size
            kinds.push_back(kindAfter(op, sizeMaker_, false));
            for (const SizeStep &step : sizeSteps_) kinds.push_back(kindAfter(op, step.maker, false));
        }
    } else if (op.verb == Verb::Kill) {
        kinds.push_back(killedKind); // what the read-back after it finds
    }
    if (!fault_.empty()) {
        for (std::string &kind : kinds) kind = withFault(kind, fault_);
        // Added after the loop so that it gets the fault's suffix once. A failed write is in no
        // stretch of makers_, yet its bytes may turn up in a read.
        if (op.verb == Verb::Pread) kinds.push_back(withFault(afterKind(op.verb, failedWriteMaker, Standing::Same), fault_));
    }
    return kinds;
}

std::vector<std::string> Model::kindsAhead(const Op &op) const
{
    std::vector<std::string> kinds = kindsOf(op);
    // What makes a part of the file or its size may be what the read-back at the end
    // misses, through either door.
    const bool maker = (op.verb == Verb::Pwrite && op.length > 0) || op.verb == Verb::Ftruncate ||
                       (op.verb == Verb::Open && op.mode == Mode::Create) || op.verb == Verb::Rewrite;
    if (maker) {
        const std::string slug = op.verb == Verb::Pwrite      ? "pwrite"
                                 : op.verb == Verb::Ftruncate ? "ftruncate"
                                 : op.verb == Verb::Rewrite   ? "rewrite"
                                                              : "create";
        for (bool door : {false, true}) {
            const std::string kind = readBackKind(door, slug, op.slot == Slot::Door);
            kinds.push_back(fault_.empty() ? kind : withFault(kind, fault_));
        }
    }
    return kinds;
}

std::vector<std::string> Model::readBackKinds() const
{
    std::vector<std::string> kinds;
    auto add = [&](const Maker &m) {
        const std::string kind = readBackKind(false, makerSlug(m), m.door);
        // Looked up before adding, which drops duplicates while keeping the order, with the maker
        // of the current size first. The fault's suffix comes last and is the same for each, so it
        // makes no new duplicates.
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    };
    add(sizeMaker_);
    for (const SizeStep &step : sizeSteps_) add(step.maker);
    for (const auto &[from, maker] : makersIn(0, size())) add(maker);
    if (!fault_.empty())
        for (std::string &kind : kinds) kind = withFault(kind, fault_);
    return kinds;
}

// Leaves the index at 0 and the detail empty; checkCall fills in the index. The fault is not named
// here, so kindsOf adds it to the kind.
Finding Model::refusal(const Op &op) const
{
    Finding f{0, refusedKind(op), refusedTitle(op), ""};
    // xrootd refuses any open of a file another descriptor writes, and a writing open of
    // one another reads: kinds of their own, whatever the mode and the door, so that
    // single opens are still explored.
    if (op.verb == Verb::Open) {
        // Both flags are gathered over the other slots before the kind is chosen, so a writer
        // outranks a reader whatever the slot order. This returns before the test of the other
        // door, so a descriptor still open is the reason given when both apply.
        bool reader = false, writer = false;
        for (Slot other : {Slot::A, Slot::B, Slot::Door})
            if (other != op.slot && isOpen(other)) (writable(other) ? writer : reader) = true;
        if (writer || reader) {
            f.kind = besideKind(writer);
            f.title = "Open refused while another descriptor has the file open for " +
                      std::string(writer ? "writing" : "reading");
            return f;
        }
        // A service in front of another (a cache) may hold the file open behind it once
        // it was opened through it: an open refused after the other door had the file
        // open is its own kind too, so that the opens of a fresh file are still explored.
        if (openedThrough_[op.slot == Slot::Door ? 0 : 1]) {
            f.kind = afterOtherDoorKind(op);
            f.title += " after the other door had the file open";
        }
    }
    return f;
}

bool Model::earlierSize(std::uint64_t value) const
{
    if (std::find(namedSizes_.begin(), namedSizes_.end(), value) != namedSizes_.end()) return true;
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < changes_.size(); ++i) { // each state but the last, which is now
        const Change &c = changes_[i];
        // A write can grow the size but not shrink it. After a create, 100 bytes written at 0 and
        // a truncation to 40, the states are 0, 100 and 40: 0 and 100 are earlier sizes, while 40
        // is the present one.
        size = c.verb == Verb::Open ? 0 : c.verb == Verb::Ftruncate ? c.offset : std::max(size, c.offset + c.length);
        if (size == value && i + 1 < changes_.size()) return true;
    }
    return false;
}

bool Model::earlierBytes(std::uint64_t offset, std::uint64_t length, const std::string &seen) const
{
    // The stretch [offset, offset + seen's length) of each earlier state, built up change
    // by change: a read there gives min(length, size - offset) bytes of it.
    const std::uint64_t span = seen.size();
    // Bytes of the stretch beyond the size are kept at zero throughout the replay, so a later
    // growth over a gap shows zeros without further work.
    std::string stretch(span, '\0');
    std::uint64_t size = 0;
    for (std::size_t i = 0; i + 1 < changes_.size(); ++i) {
        const Change &c = changes_[i];
        if (c.verb == Verb::Open || c.verb == Verb::Ftruncate) {
            const std::uint64_t to = c.verb == Verb::Open ? 0 : c.offset;
            // A cut clears what lies past it. For a stretch from 100 of 50 bytes, a truncation to
            // 120 clears indices 20 to 49. When it extends the file, the bytes cleared are zero
            // already.
            if (to < offset + span) std::fill(stretch.begin() + static_cast<std::ptrdiff_t>(std::max(to, offset) - offset), stretch.end(), '\0');
            size = to;
        } else {
            // Just the overlap of the write with the stretch is filled in; positions stay those of
            // the file, since the fill bytes depend on them.
            const std::uint64_t from = std::max(c.offset, offset), to = std::min(c.offset + c.length, offset + span);
            if (from < to) fill(c.ordinal, from, &stretch[from - offset], to - from);
            size = std::max(size, c.offset + c.length);
        }
        // The count must match as well as the bytes. Otherwise zeros kept past the end of a
        // shorter state would pass for file content, or the start of a longer state for all of it.
        const std::uint64_t gives = offset >= size ? 0 : std::min(length, size - offset);
        if (gives == span && stretch == seen) return true;
    }
    return false;
}

bool Model::compareBytes(const Op &op, std::size_t index, std::uint64_t offset, const std::string &seen,
                         bool byPath, const char *what, Finding &finding) const
{
    // Only as many bytes as were seen are compared, cut at the size. A short read therefore passes
    // here, and callers check the count or the file's size first.
    const std::uint64_t end = std::min<std::uint64_t>(offset + seen.size(), size());
    const std::size_t n = offset < end ? end - offset : 0;
    // The offset is replaced by 0 when there is nothing to compare, because substr throws for a
    // start past the end.
    const std::string_view expected = std::string_view(bytes_).substr(n ? offset : 0, n);
    if (expected == seen) return true;
    // The search stops at the shorter of the two. When one is the start of the other, the
    // difference is placed where the shorter ends.
    const std::size_t limit = std::min(expected.size(), seen.size());
    const std::size_t at =
        static_cast<std::size_t>(std::mismatch(expected.begin(), expected.begin() + limit, seen.begin()).first -
                                 expected.begin());
    const std::uint64_t where = offset + at;
    const Maker maker = blame(where, seen, at);
    // readBackAgrees takes the number after the first "offset " back out of this text, so that
    // wording has to stay and `what` must not hold the word before it. Operations are counted from
    // 1 here, while indices start at 0.
    finding = afterFinding(op, index, maker, byPath,
                           std::string(what) + " other bytes from offset " + std::to_string(where) + ": expected " +
                               hexBytes(expected, at) + ", seen " + hexBytes(seen, at) + " (operation " +
                               std::to_string(maker.index + 1) + " made them)");
    return false;
}

Model::Maker Model::blame(std::uint64_t position, const std::string &seen, std::size_t at) const
{
    // The newest failed write that covers the position and whose fill byte matches is blamed
    // first: the model never took its bytes in, so makers_ cannot name it. When nothing was seen
    // at `at`, there is no byte to recognise and the maker of the position answers.
    if (at < seen.size())
        for (auto it = failedWrites_.rbegin(); it != failedWrites_.rend(); ++it)
            if (position >= it->offset && position < it->offset + it->length &&
                static_cast<unsigned char>(seen[at]) == fillByte(it->ordinal, position))
                return it->maker;
    return position < size() ? makerAt(position) : sizeMaker_;
}

// Returns false so that callers can end with it in one statement.
bool Model::faultFinding(Finding &finding) const
{
    if (!fault_.empty()) finding.kind = withFault(finding.kind, fault_);
    return false;
}

bool Model::check(const Op &op, std::size_t index, const Seen &seen, Finding &finding)
{
    // A fault has no result to compare; it is taken in at once so that the calls after it are
    // judged by the rules for a faulty service.
    if (isFault(op.verb)) {
        apply(op, index);
        return true;
    }
    if (seen.returned < -1) { // POSIX has -1 and errno for every failure
        finding = {index, oddReturnKind(op),
                   callName(op) + " returned " + std::to_string(seen.returned) + " where POSIX has -1 and errno" + through(op),
                   describe(op) + " returned " + std::to_string(seen.returned) + "; POSIX requires -1 with errno set"};
        // The negated value is read as an errno, so a return of -5 gets the text of error 5.
        finding.error = std::strerror(static_cast<int>(-seen.returned));
        return faultFinding(finding);
    }
    if (fault_.empty()) return checkCall(op, index, seen, finding);
    // Before any fault a failure is a refusal, reported by checkCall. Here it is accepted, and
    // apply is not called because the call is taken to have changed nothing.
    if (seen.error != 0) { // allowed after a fault: it changes nothing, and tells the client
        excused_ = true;
        if (onDescriptor(op.verb)) slots_[Model::index(op.slot)].crossed = false; // it noticed the rollback
        if (op.verb == Verb::Close) slots_[Model::index(op.slot)].open = false;
        if (op.verb == Verb::Pwrite && op.length > 0) {
            Maker maker = makerOf(op, index);
            maker.failed = true;
            // The write is remembered because its bytes may have landed in spite of the error. It
            // uses up an ordinal, as does a failed write of 0 bytes below, so that the writes
            // after it keep the numbers their fill bytes were made with.
            failedWrites_.push_back({++writes_, op.offset, op.length, maker});
        } else if (op.verb == Verb::Pwrite) {
            ++writes_;
        }
        return true;
    }
    // Reached by calls that succeeded. The mark stays until a call through this descriptor fails
    // or the slot is opened again, so one error is enough to clear it.
    if (onDescriptor(op.verb) && op.verb != Verb::Close && slots_[Model::index(op.slot)].crossed) {
        // The kind and title follow crossedBy_ and not fault_, since fault_ keeps the first fault
        // of the sequence, which may be another one.
        const bool rewrite = crossedBy_ == Verb::Rewrite;
        finding = {index, afterRollbackKind(op, crossedBy_),
                   callName(op) + (rewrite ? " after a rewrite" : " after a rollback") + through(op),
                   describe(op) + " went on without an error through a descriptor opened before the file was " +
                       (rewrite ? std::string("rewritten") : "rolled back to " + std::to_string(rolledBackTo_) + " bytes") +
                       " in the export; it must fail"};
        return false;
    }
    if (!checkCall(op, index, seen, finding)) {
        // While excused, a mismatch is dropped unless it shows the bytes of a failed write, told
        // by the maker's slug within the kind.
        if (!excused_ || finding.kind.find(failedWriteMaker) != std::string::npos) return faultFinding(finding);
        // checkCall leaves the model untouched when it returns false, so the effect has to be
        // taken in here for an excused call. The finding may still be filled in although the
        // result is true; callers go by the result.
        apply(op, index); // what it saw the service may have lost: it said so
    }
    // Failed calls returned above, so this is a successful Fsync or Close, and data lost from here
    // on counts again.
    if (op.verb == Verb::Fsync || op.verb == Verb::Close) excused_ = false;
    return true;
}

bool Model::checkCall(const Op &op, std::size_t index, const Seen &seen, Finding &finding)
{
    if (seen.error != 0) {
        finding = refusal(op);
        finding.index = index;
        return false;
    }
    switch (op.verb) {
    case Verb::Pread: {
        // A read at or past the end gives 0, and testing that first keeps the unsigned subtraction
        // from wrapping. With 100 bytes, 50 asked for at 80 must give 20.
        const std::uint64_t expected = op.offset >= size() ? 0 : std::min<std::uint64_t>(op.length, size() - op.offset);
        if (seen.value != expected) {
            // When the read reaches past the end, where it stopped tells the size it took the file
            // to have: one from 80 that returns 0 saw a size of 80. A wrong count wholly inside
            // the file is laid to the maker of its first byte.
            const Maker maker = op.offset + op.length > size() ? sizeBlamed(op.offset + seen.value) : makerAt(op.offset);
            finding = afterFinding(op, index, maker, false,
                                   describe(op) + " returned " + std::to_string(seen.value) +
                                       " bytes; POSIX requires " + std::to_string(expected) + " (the file holds " +
                                       std::to_string(size()) + ")");
            finding.stale = earlierBytes(op.offset, op.length, seen.bytes);
            return false;
        }
        // A correct read returns here without apply, as it has no effect to take in.
        if (compareBytes(op, index, op.offset, seen.bytes, false, (describe(op) + " read").c_str(), finding))
            return true;
        finding.stale = earlierBytes(op.offset, op.length, seen.bytes);
        return false;
    }
    case Verb::Pwrite:
        if (seen.value != op.length) {
            finding = {index, shortKind(op), callName(op) + " wrote less" + through(op),
                       describe(op) + " returned " + std::to_string(seen.value) + "; POSIX requires " +
                           std::to_string(op.length)};
            return false;
        }
        break;
    case Verb::Fstat:
    case Verb::Stat:
        if (seen.value != size()) {
            const Maker maker = sizeMakerFor(op, seen.value);
            std::string why = "set by operation " + std::to_string(sizeMaker_.index + 1);
            // The maker to blame can differ from the last to set the size, and then both are
            // named: one for the right size, the other for the change the call missed.
            if (maker.index != sizeMaker_.index) why += "; it misses operation " + std::to_string(maker.index + 1);
            finding = afterFinding(op, index, maker, op.verb == Verb::Stat,
                                   callName(op) + through(op) + " gave size " + std::to_string(seen.value) +
                                       "; POSIX requires " + std::to_string(size()) + " (" + why + ")");
            finding.stale = earlierSize(seen.value);
            // Tells a descriptor that trusts its own count. Opened at 100 bytes, it still gives
            // 100 after another descriptor has grown the file to 200.
            finding.held = op.verb == Verb::Fstat && seen.value == slots_[Model::index(op.slot)].held;
            return false;
        }
        break;
    default: break;
    }
    apply(op, index);
    return true;
}

// Trusts the caller: nothing is checked here, so the operation should be one that allows accepts.
void Model::apply(const Op &op, std::size_t index)
{
    Descriptor &d = slots_[Model::index(op.slot)];
    switch (op.verb) {
    case Verb::Open:
        // Cleared before this open's own door is marked, so that a create leaves exactly one door
        // set.
        if (op.mode == Mode::Create) openedThrough_ = {false, false};
        openedThrough_[op.slot == Slot::Door ? 1 : 0] = true;
        // A fresh Descriptor drops what the slot's last one left behind, such as its empty write
        // and its mark from a rollback.
        d = Descriptor{};
        d.open = true;
        d.mode = op.mode;
        d.id = nextDescriptor_++;
        d.openedAt = index;
        // Must come before the bytes are cleared below: an open that does not create starts from
        // the present size.
        d.held = op.mode == Mode::Create ? 0 : size();
        if (op.mode == Mode::Create) {
            changes_.push_back({Verb::Open});
            // The list starts again with the create, while changes_ keeps growing, so contents
            // from before it can still be recognised as stale. size() is read here while bytes_
            // holds the old file.
            sizeSteps_ = {{makerOf(op, index), size(), 0}};
            created_ = true;
            truncated_ = false;
            bytes_.clear();
            makers_.clear();
            sizeMaker_ = makerOf(op, index);
        }
        break;
    case Verb::Close: d.open = false; break;
    case Verb::Pwrite: {
        const Maker maker = makerOf(op, index);
        const std::uint64_t ordinal = ++writes_;
        // Done before the test for an empty write, so a write of 0 bytes at 300 raises the
        // descriptor's own size to 300 although the file's stays.
        d.held = std::max(d.held, op.offset + op.length);
        if (op.length == 0) { // a write of nothing changes nothing, not even the size
            if (op.offset > size()) {
                namedSizes_.push_back(op.offset);
                d.emptyWrite = true;
                d.lastEmptyWrite = maker;
                d.lastEmptyWrite.empty = true;
            }
            break;
        }
        writeBytes(ordinal, op.offset, op.length, maker);
        break;
    }
    case Verb::Ftruncate: {
        changes_.push_back({Verb::Ftruncate, 0, op.offset, 0});
        const Maker maker = makerOf(op, index);
        const std::uint64_t old = size();
        // An Ftruncate to the present size adds no step, as no size could show it missing, but it
        // still becomes sizeMaker_ and lastTruncate_.
        if (op.offset != old) sizeSteps_.push_back({maker, old, op.offset});
        bytes_.resize(op.offset, '\0');
        // Stretches that start at or past the cut go. One that straddles it keeps its start, its
        // end being the end of the file; bytes added by an extension get this maker below.
        makers_.erase(makers_.lower_bound(op.offset), makers_.end());
        if (op.offset > old) setMaker(old, op.offset, maker);
        sizeMaker_ = maker;
        lastTruncate_ = maker;
        truncated_ = true;
        break;
    }
    case Verb::Rollback: {
        // The export's file is this now, for every open after it; those open across it are
        // marked. Its change of the size is the rollback's.
        changes_.push_back({Verb::Ftruncate, 0, op.offset, 0});
        Maker maker = makerOf(op, index);
        // Recorded as an Ftruncate by descriptor 0, so blame names it as a truncation without
        // tying it to an open descriptor. Unlike an Ftruncate, it leaves sizeMaker_ alone when the
        // size stays the same.
        maker.verb = Verb::Ftruncate;
        maker.descriptor = 0;
        if (const std::uint64_t old = size(); op.offset != old) { // cut, or extended with zeros
            sizeSteps_.push_back({maker, old, op.offset});
            bytes_.resize(op.offset, '\0');
            makers_.erase(makers_.lower_bound(op.offset), makers_.end());
            if (op.offset > old) setMaker(old, op.offset, maker);
            sizeMaker_ = maker;
        }
        rolledBackTo_ = op.offset;
        crossedBy_ = Verb::Rollback;
        // Every descriptor open now is marked, on both doors. check reads the mark at its next
        // successful call.
        for (Descriptor &open : slots_)
            if (open.open) open.crossed = true;
        if (fault_.empty()) fault_ = faultSlug(op);
        break;
    }
    case Verb::Rewrite: {
        // The export's file holds these bytes now, for every open after it; those open
        // across it are marked, as across a rollback.
        Maker maker = makerOf(op, index);
        maker.descriptor = 0;
        // Uses a fixed ordinal and leaves writes_ alone, so the Pwrites after it keep their
        // numbering. It may also grow the file, and is then the maker of the size.
        writeBytes(rewriteOrdinal, op.offset, op.length, maker);
        crossedBy_ = Verb::Rewrite;
        for (Descriptor &open : slots_)
            if (open.open) open.crossed = true;
        if (fault_.empty()) fault_ = faultSlug(op);
        break;
    }
    case Verb::Server:
    case Verb::Origin:
    case Verb::Disk:
    case Verb::Cut:
    case Verb::Stall:
        // The first fault names the findings for the rest of the sequence; later ones do not
        // replace it.
        if (fault_.empty()) fault_ = faultSlug(op);
        break;
    default: break;
    }
}

bool Model::checkReadBack(bool door, bool present, const std::string &content, std::size_t index,
                          Finding &finding) const
{
    if (readBackAgrees(door, present, content, index, finding)) return true;
    // Same excuse as in check: what the service admitted it may have lost passes, but the bytes of
    // a failed write do not.
    if (excused_ && finding.kind.find(failedWriteMaker) == std::string::npos) return true;
    return faultFinding(finding);
}

bool Model::readBackAgrees(bool door, bool present, const std::string &content, std::size_t index,
                           Finding &finding) const
{
    Op read;
    read.verb = Verb::Pread;
    read.slot = door ? Slot::Door : Slot::A;
    read.length = content.size();
    const auto title = [&](const Maker &m) {
        std::string t = "Read back" + through(read) + " after " + makerTitle(m);
        return t + (m.door != door ? (door ? " through the first door" : " through the second door") : "");
    };
    const auto kind = [&](const Maker &m) { return readBackKind(door, makerSlug(m), m.door); };
    if (!present) {
        finding = {index, kind(sizeMaker_), title(sizeMaker_),
                   "the file is gone; POSIX requires its " + std::to_string(size()) + " bytes"};
        finding.gone = true;
        return false;
    }
    if (content.size() != size()) {
        Maker m = sizeBlamed(content.size());
        // These override the size step blamed above when the file ends where a failed write would
        // have ended and its last byte is that write's. For a size of 100 and a failed write of 50
        // bytes at 100, that is byte 149 of a file of 150. The last match wins.
        for (const FailedWrite &w : failedWrites_) // a failed write past the end that landed
            if (content.size() > size() && w.offset + w.length == content.size() &&
                static_cast<unsigned char>(content.back()) == fillByte(w.ordinal, content.size() - 1))
                m = w.maker;
        finding = {index, kind(m), title(m),
                   "the file holds " + std::to_string(content.size()) + " bytes; POSIX requires " +
                       std::to_string(size()) + " (set by operation " + std::to_string(sizeMaker_.index + 1) + ")"};
        // Asking for one byte more than was seen makes an earlier, longer file give a longer
        // answer, so its first bytes alone do not count as that state.
        finding.stale = earlierBytes(0, content.size() + 1, content);
        return false;
    }
    if (compareBytes(read, index, 0, content, true, "the file holds", finding)) return true;
    // compareBytes reports the place in its detail alone, so it is read back from there. The
    // comparison began at offset 0, so the same number serves as file position and as index into
    // content.
    const std::uint64_t where = std::stoull(finding.detail.substr(finding.detail.find("offset ") + 7));
    const Maker m = blame(where, content, where);
    // compareBytes named the finding as a Pread; the kind and title are replaced by those of a
    // read-back, and its detail is kept.
    finding.kind = kind(m);
    finding.title = title(m);
    finding.stale = earlierBytes(0, content.size() + 1, content);
    return false;
}

bool Model::checkAfterKill(bool present, const std::string &content, std::size_t index, Finding &finding) const
{
    const std::string title = "The file a killed writer left is not what it wrote";
    // Without a create the right outcome is no file at all, so even an empty one is a finding.
    if (!created_) { // no operation made the file: there is nothing it should hold
        if (!present) return true;
        finding = {index, killedKind, title, "a file is there; no operation before the kill created one"};
        return false;
    }
    if (!present) {
        finding = {index, killedKind, title,
                   "the file is gone; POSIX requires the " + std::to_string(size()) + " bytes it held before the kill"};
        finding.gone = true;
        return false;
    }
    if (content.size() != size()) {
        finding = {index, killedKind, title,
                   "the file holds " + std::to_string(content.size()) + " bytes; POSIX requires the " +
                       std::to_string(size()) + " it held before the kill"};
        finding.stale = earlierBytes(0, content.size() + 1, content);
        return false;
    }
    Op read;
    read.verb = Verb::Pread;
    read.length = content.size();
    if (compareBytes(read, index, 0, content, true, "the file holds", finding)) return true;
    // Every mismatch after a kill has this one kind, whoever made the bytes; the detail from
    // compareBytes still names the operation. No fault is added, since allows refuses a kill once
    // there has been one.
    finding.kind = killedKind;
    finding.title = title;
    finding.stale = earlierBytes(0, content.size() + 1, content);
    return false;
}

} // namespace kest::kestexplore
