// What a file should hold and report after each operation of a sequence, as POSIX has
// it, and the finding when a result differs. The model holds the file's bytes once (a
// sequence keeps a file within fileCap), which bytes each operation left where, and the
// descriptors open on it.
//
// A finding has a kind: what went wrong, named by the call that saw it and the operation
// that made what it saw ("fstat-after-ftruncate": Fstat reported a size that Ftruncate on
// the same descriptor had changed). kest explores on without the operations that would
// meet a kind it has found, so that one finding does not hide the others.
#pragma once

#include "kestexplore/kinds.hh"
#include "kestexplore/ops.hh"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kest::kestexplore {

// The byte that the `ordinal`th pwrite of a sequence (from 1) puts at `position`: never 0,
// so that a gap read as zeros is told apart, and different for every page and write.
unsigned char fillByte(std::uint64_t ordinal, std::uint64_t position);

// fillByte for `length` bytes from `position` on, into `into`.
void fill(std::uint64_t ordinal, std::uint64_t position, char *into, std::size_t length);

// The ordinal of the bytes a rewrite puts in the export: past any pwrite's.
constexpr std::uint64_t rewriteOrdinal = 1ull << 40;

// FNV-1a of `length` bytes: what the driver tells of a read of a shared file, in place of
// its bytes, and what kest compares it with.
std::uint64_t digest(const char *bytes, std::size_t length);

// What the driver saw for one operation.
struct Seen {
    int error = 0;            // errno when the call failed; 0 when it succeeded
    std::uint64_t value = 0;  // what it returned: bytes read or written, the size reported
    std::string bytes;        // what a pread read
    long long returned = 0;   // what a failed call returned, when other than -1
};

struct Finding {
    Finding() = default;
    Finding(std::size_t i, std::string k, std::string t, std::string d)
        : index(i), kind(std::move(k)), title(std::move(t)), detail(std::move(d))
    {
    }

    std::size_t index = 0; // of the operation that saw it, in its sequence
    std::string kind;      // "fstat-after-ftruncate", "refused-ftruncate", "hung-fsync"
    std::string title;     // "Fstat after Ftruncate on the same descriptor"
    std::string detail;    // one line: what POSIX requires and what was seen
    // What the call saw, beside its kind, as a profile names a known finding: a refused
    // call's error ("Resource deadlock avoided"); the file gone; what the file held (its
    // size or its bytes) at an earlier point of the sequence, or a size a call named
    // (stale); the size a descriptor holds for itself, had no one but it changed the file
    // since it was opened and no truncation counted: its size then, grown by the ends of its
    // own writes (held).
    std::string error;
    bool gone = false, stale = false, held = false;
};

// Whether two findings are one: of the same kind, having seen the same (the same error,
// the file gone, an earlier state of it, what a descriptor holds). A shrunk reproducer
// shows what was found, never another finding of its name.
bool sameFinding(const Finding &a, const Finding &b);

// The titles of the findings that are not about one result.
std::string refusedTitle(const Op &op); // "Ftruncate refused"
std::string hungTitle(const Op &op);    // "Fsync does not return"

class Model {
public:
    Model();

    // Whether the operation can come next: its descriptor open (or closed, for an open),
    // open for writing to write or truncate, the file within fileCap.
    bool allows(const Op &op) const;

    // The kinds of finding a wrong result of `op` would be, were it next.
    std::vector<std::string> kindsOf(const Op &op) const;

    // The kinds `op` may lead to, were it next: those of a wrong result of its own, and
    // those of the read-back at the end when it makes a part of the file or its size.
    // kest leaves out an operation any of whose kinds ahead it has found.
    std::vector<std::string> kindsAhead(const Op &op) const;

    // The kinds of finding a read-back of the whole file through the first door could give
    // now: one for each operation that made a part of it or its size.
    std::vector<std::string> readBackKinds() const;

    // Compares what `op` (the `index`th) gave with what POSIX requires, then takes its
    // effect in; false with `finding` set when they differ (the model is then left as
    // before the operation). A call that failed is a refusal.
    //
    // After a fault (a fault operation, taken in as it comes) a call may fail: it changes
    // nothing (a failed close still frees its descriptor), and the client has been told
    // that something went wrong, so what the service lost of what earlier calls
    // acknowledged is no longer held against it, until a successful fsync or close
    // acknowledges again all that was written. What a failed write wrote all the same is
    // always a finding. Each kind found after a fault names it ("-with-disk-full").
    //
    // A rollback is the file cut in the export behind the service's back: what it holds
    // then is the file for every open that comes after, and a descriptor open across it
    // must not go on as if nothing happened: a call through it (its close aside) fails
    // before any succeeds, or it is a finding ("pread-after-rollback").
    bool check(const Op &op, std::size_t index, const Seen &seen, Finding &finding);

    // The finding of `op` refused (its detail left to the caller, who knows the error).
    Finding refusal(const Op &op) const;

    // Takes an operation's effect in without a result to compare: as it was before a
    // kill, or where a replay only rebuilds the model.
    void apply(const Op &op, std::size_t index);

    // Compares the whole file as read back at the end through a fresh descriptor of `door`
    // (false with `finding` set when it differs); `present` false when it was not there.
    bool checkReadBack(bool door, bool present, const std::string &content, std::size_t index,
                       Finding &finding) const;

    // The same after a kill: exactly the bytes written before it.
    bool checkAfterKill(bool present, const std::string &content, std::size_t index, Finding &finding) const;

    // Whether `value` is a size the file had earlier in the sequence, or one a call named
    // (a write of nothing past the end).
    bool earlierSize(std::uint64_t value) const;
    // Whether `seen` is what a read of at most `length` bytes from `offset` would have
    // given at an earlier point of the sequence.
    bool earlierBytes(std::uint64_t offset, std::uint64_t length, const std::string &seen) const;

    std::uint64_t size() const { return bytes_.size(); }
    const std::string &bytes() const { return bytes_; }
    bool isOpen(Slot s) const { return slots_[index(s)].open; }
    bool writable(Slot s) const { return slots_[index(s)].open && slots_[index(s)].mode != Mode::ReadOnly; }
    bool created() const { return created_; }
    // The first fault of the sequence, as a kind names it ("server-kill"); "" before any.
    const std::string &fault() const { return fault_; }

private:
    // Who last made a part of the file what it is: which operation, through which
    // descriptor.
    struct Maker {
        Verb verb = Verb::Open;
        int descriptor = 0; // each open is a new descriptor
        bool door = false;
        std::size_t index = 0;
        bool empty = false; // a pwrite of 0 bytes past the end
        bool failed = false; // a pwrite that failed after a fault
    };
    struct Descriptor {
        bool open = false;
        Mode mode = Mode::ReadOnly;
        int id = 0;
        std::size_t openedAt = 0; // the index of its open
        bool emptyWrite = false;  // it was asked to write 0 bytes past the end
        Maker lastEmptyWrite;
        std::uint64_t held = 0;   // the file's size when it was opened, grown by the ends of its writes
        bool crossed = false;     // open when the file was rolled back under it
    };
    static int index(Slot s) { return static_cast<int>(s); }

    static std::string makerSlug(const Maker &m);  // "pwrite", "ftruncate", "create", "empty-pwrite"
    static std::string makerTitle(const Maker &m); // "Pwrite", ...
    // Who made the size `op` (fstat, stat) reports, when it reports `seen`.
    Maker sizeMakerFor(const Op &op, std::uint64_t seen) const;
    // The operation whose change of the size a size of `seen` misses: the last that took
    // the size from `seen` or below to above it (a growth that did not happen), or from
    // `seen` or above to below it (a cut that did not happen); the last to set the size
    // when none did.
    Maker sizeBlamed(std::uint64_t seen) const;
    std::string kindAfter(const Op &op, const Maker &maker, bool byPath) const;
    std::string titleAfter(const Op &op, const Maker &maker, bool byPath) const;
    Finding afterFinding(const Op &op, std::size_t index, const Maker &maker, bool byPath,
                         const std::string &detail) const;
    // The makers of the bytes in [from, to), in order.
    std::vector<std::pair<std::uint64_t, Maker>> makersIn(std::uint64_t from, std::uint64_t to) const;
    Maker makerAt(std::uint64_t position) const;
    void setMaker(std::uint64_t from, std::uint64_t to, const Maker &maker);
    // `length` bytes of the write numbered `ordinal` put at `offset` by `maker`: a pwrite's,
    // or a rewrite's in the export.
    void writeBytes(std::uint64_t ordinal, std::uint64_t offset, std::uint64_t length, const Maker &maker);
    Maker makerOf(const Op &op, std::size_t index) const;
    bool compareBytes(const Op &op, std::size_t index, std::uint64_t offset, const std::string &seen,
                      bool byPath, const char *what, Finding &finding) const;
    // Who made the byte seen at `position`, which is not the one expected: a write that
    // failed, when it is that write's byte, else the maker there.
    Maker blame(std::uint64_t position, const std::string &seen, std::size_t at) const;
    bool checkCall(const Op &op, std::size_t index, const Seen &seen, Finding &finding);
    bool readBackAgrees(bool door, bool present, const std::string &content, std::size_t index,
                        Finding &finding) const;
    // After a fault, a finding that stands, named after the fault; false either way.
    bool faultFinding(Finding &finding) const;

    // What changed the file since it was first created, in order, to tell what it held
    // earlier: a create empties it, a truncation sets its size, a write fills a stretch.
    struct Change {
        Verb verb;
        std::uint64_t ordinal = 0, offset = 0, length = 0; // a write's; a truncation's size in offset
    };
    std::vector<Change> changes_;
    std::vector<std::uint64_t> namedSizes_; // ends that writes of nothing named

    std::string bytes_;
    bool created_ = false;
    std::map<std::uint64_t, Maker> makers_; // from each start to the next
    Maker sizeMaker_;                       // who last set the size
    struct SizeStep {
        Maker maker;
        std::uint64_t before, after;
    };
    std::vector<SizeStep> sizeSteps_;       // each change of the size since the last create, in order
    Maker lastTruncate_;                    // the last ftruncate, when truncated_
    bool truncated_ = false;
    std::array<Descriptor, slotCount> slots_{};
    std::array<bool, 2> openedThrough_{}; // the file opened through the first door, the second
    int nextDescriptor_ = 1;
    std::uint64_t writes_ = 0; // pwrites so far, failed ones too: the next one's ordinal is writes_ + 1

    std::string fault_;  // the first fault's slug
    std::uint64_t rolledBackTo_ = 0;
    Verb crossedBy_ = Verb::Rollback; // the last change of the export that crossed descriptors
    bool excused_ = false; // a call failed after the fault, and no fsync or close succeeded since
    struct FailedWrite {
        std::uint64_t ordinal, offset, length;
        Maker maker;
    };
    std::vector<FailedWrite> failedWrites_;
};

} // namespace kest::kestexplore
