// kest explore's operations and model on their own: the text form of an operation, and
// which results of a sequence the model takes as POSIX has them and which it reports as
// what kind of finding.
#include "explore_bytes.hh"
#include "kestexplore/model.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace kest::kestexplore {
namespace {

using test::written;

// A line that does not parse fails the test with the parser's reason, but the caller still gets a
// default Op, so the rest of the test runs on and its later failures may only follow from this
// one.
Op parsed(const std::string &line)
{
    std::string why;
    std::optional<Op> op = parseOp(line, why);
    EXPECT_TRUE(op.has_value()) << line << ": " << why;
    return op.value_or(Op{});
}

// Built from a count and a character, so the NUL bytes are part of the string; a literal of NULs
// would end at the first one.
std::string zeros(std::size_t n) { return std::string(n, '\0'); }

// `base` with `part` written over it at `at`.
std::string overwritten(std::string base, std::size_t at, const std::string &part)
{
    // `at` must not lie beyond the end of `base`, or replace throws. A part that fits keeps the
    // length: 10 bytes at 50 of 100 replace bytes 50 to 59 and leave 100.
    base.replace(at, part.size(), part);
    return base;
}

Seen value(std::uint64_t v)
{
    // The error stays at its default, which makes this the result of a call that succeeded.
    Seen s;
    s.value = v;
    return s;
}

Seen read(const std::string &bytes)
{
    // The count is taken from the bytes themselves, so a result built here cannot claim a length
    // other than what it carries.
    Seen s;
    s.value = bytes.size();
    s.bytes = bytes;
    return s;
}

Seen failed(int error)
{
    // `error` is a positive errno value such as EIO; value and bytes keep their defaults.
    Seen s;
    s.error = error;
    return s;
}

// The result a service that behaves as POSIX has it gives for `op`, were it next.
Seen faithful(const Model &model, const Op &op)
{
    switch (op.verb) {
    case Verb::Pread:
        // The test on the offset has to come first, since substr throws for a start beyond the
        // end. Substr itself cuts the length: of a file of 100 bytes, pread 50 @ 80 gives 20.
        return read(op.offset >= model.size() ? "" : model.bytes().substr(op.offset, op.length));
    case Verb::Pwrite: return value(op.length);
    case Verb::Fstat:
    case Verb::Stat: return value(model.size());
    // Open, close, ftruncate, fsync and kill have no size or count to report, so success is plain
    // 0.
    default: return value(0);
    }
}

// The model after `ops`, each taken with the result POSIX requires (and each taken in).
Model modelAfter(const Sequence &ops)
{
    Model model;
    Finding finding;
    // The faithful result is worked out from the model as it stands before this operation; check
    // then takes the operation in, so the next round sees its effect. The position i goes along
    // because findings name the operation that made a size or a byte.
    for (std::size_t i = 0; i < ops.size(); ++i)
        EXPECT_TRUE(model.check(ops[i], i, faithful(model, ops[i]), finding)) << describe(ops[i]) << ": " << finding.detail;
    return model;
}

// The model after the operations of `text`, taken in without results, as a replay does.
Model appliedModel(const std::string &text)
{
    // No expectation is made here, so this also serves where results are of no interest: the
    // read-back and kill tests only need the state at the end.
    Model model;
    const Sequence ops = parseSequence(text);
    for (std::size_t i = 0; i < ops.size(); ++i) model.apply(ops[i], i);
    return model;
}

// --- the text form

TEST(ExploreOps, LinesRoundTrip)
{
    // These are the forms describe itself prints: slot a has no prefix, and fstat and stat carry
    // their "-> size". Shorter spellings would not come back unchanged and have a test of their
    // own.
    for (const char *line : {"open create", "open ro", "open rw", "b: open ro", "door: open rw", "close", "b: close",
                             "pwrite 4096 @ 1000000", "pread 8192 @ 0", "door: pread 1 @ 67108864",
                             "ftruncate 65536", "ftruncate 0", "fstat -> size", "b: fstat -> size",
                             "door: stat -> size", "fsync", "door: fsync", "kill"}) {
        const Op op = parsed(line);
        EXPECT_EQ(describe(op), line);
        std::string why;
        // Comparing text alone would miss a field that describe leaves out, so the operation is
        // compared as well.
        EXPECT_EQ(parseOp(describe(op), why), op) << line;
    }
}

TEST(ExploreOps, LinesReadAsTheirOperation)
{
    const Op write = parsed("door: pwrite 4096 @ 1000000");
    EXPECT_EQ(write.verb, Verb::Pwrite);
    EXPECT_EQ(write.slot, Slot::Door);
    EXPECT_EQ(write.length, 4096u);
    EXPECT_EQ(write.offset, 1000000u);
    const Op truncate = parsed("b: ftruncate 65536");
    EXPECT_EQ(truncate.verb, Verb::Ftruncate);
    EXPECT_EQ(truncate.slot, Slot::B);
    // A truncation keeps its new size in `offset`; it has no length.
    EXPECT_EQ(truncate.offset, 65536u);
    EXPECT_EQ(parsed("open create").mode, Mode::Create);
    EXPECT_EQ(parsed("open ro").mode, Mode::ReadOnly);
}

TEST(ExploreOps, ShorterFormsReadAsTheFullOne)
{
    // The prefix a: is the default and is dropped, also before kill, which belongs to no
    // descriptor. The carriage return stands for a line from a file with CRLF endings.
    const std::pair<const char *, const char *> forms[] = {
        {"fstat", "fstat -> size"},
        {"door: stat", "door: stat -> size"},
        {"a: pwrite 1 @ 2", "pwrite 1 @ 2"},
        {"  pwrite\t1   @ 2 \r", "pwrite 1 @ 2"},
        {"a: kill", "kill"},
    };
    for (const auto &[line, full] : forms) EXPECT_EQ(describe(parsed(line)), full) << line;
}

TEST(ExploreOps, BadLinesSayWhatIsWrong)
{
    // Only a:, b: and door: are prefixes, so c: is taken for the name of an operation, while b:
    // alone is a prefix with nothing after it. Numbers are plain decimal without sign or 0x, and
    // 99999999999999999999, being more than 64 bits hold, is refused rather than wrapped.
    const std::pair<const char *, const char *> bad[] = {
        {"", "no operation"},
        {"b:", "no operation"},
        {"frobnicate", "no operation named 'frobnicate'"},
        {"c: close", "no operation named 'c:'"},
        {"open", "open takes ro, rw or create"},
        {"open wo", "open takes ro, rw or create"},
        {"open ro now", "open takes ro, rw or create"},
        {"pwrite 4096 1000", "pwrite takes LENGTH @ OFFSET"},
        {"pwrite 4096 @", "pwrite takes LENGTH @ OFFSET"},
        {"pread -1 @ 0", "pread takes LENGTH @ OFFSET"},
        {"pread 0x10 @ 0", "pread takes LENGTH @ OFFSET"},
        {"pwrite 1 @ 99999999999999999999", "pwrite takes LENGTH @ OFFSET"},
        {"ftruncate", "ftruncate takes a SIZE"},
        {"ftruncate 1 2", "ftruncate takes a SIZE"},
        {"fstat -> length", "fstat takes \"-> size\" or nothing after it"},
        {"stat size", "stat takes \"-> size\" or nothing after it"},
        {"close now", "close takes nothing after it"},
        {"kill -9", "kill takes nothing after it"},
    };
    for (const auto &[line, message] : bad) {
        // Declared anew for each row, so a message left by the row before cannot pass for this
        // one's.
        std::string why;
        EXPECT_FALSE(parseOp(line, why).has_value()) << line;
        EXPECT_EQ(why, message) << line;
    }
}

TEST(ExploreOps, SequenceSkipsBlankAndCommentLines)
{
    // The text mixes an indented comment, a line of spaces, a CRLF ending and a last line without
    // a newline; three operations remain. Describe ends each of them with a newline, the last too.
    const Sequence ops = parseSequence("# drawn by kest\nopen create\n\n   \n  # a note\npwrite 10 @ 0\r\nkill");
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(describe(ops), "open create\npwrite 10 @ 0\nkill\n");
    EXPECT_EQ(parseSequence(describe(ops)), ops);
    EXPECT_TRUE(parseSequence("").empty());
}

TEST(ExploreOps, SequenceNamesTheBadLine)
{
    // Skipped lines still count, so the number is the one an editor shows: in the second row the
    // blank line is 2, the note 3 and the bad pwrite 4.
    const std::pair<const char *, const char *> bad[] = {
        {"frobnicate", "line 1: no operation named 'frobnicate'"},
        {"open create\n\n# a note\npwrite 1 @\n", "line 4: pwrite takes LENGTH @ OFFSET"},
        {"open create\nb:\n", "line 2: no operation"},
    };
    for (const auto &[text, message] : bad) {
        try {
            parseSequence(text);
            // Reached only if parseSequence returned; without it a bad line that was accepted
            // would pass unnoticed.
            ADD_FAILURE() << "no error for " << text;
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(ExploreOps, NoOperationReachesBeyondTheFileCap)
{
    const std::string cap = std::to_string(fileCap);
    const std::string past = std::to_string(fileCap + 1);
    // The parser holds offset, length and size against the cap one by one, not their sum. So
    // pwrite 1 @ cap parses although it would end one byte beyond; refusing that is left to
    // Model::allows, tested further down.
    for (const std::string &line : {"pwrite 1 @ " + cap, "pread " + cap + " @ " + cap, "ftruncate " + cap})
        EXPECT_EQ(parseSequence(line).size(), 1u) << line;
    for (const std::string &line : {"pwrite 1 @ " + past, "pread " + past + " @ 0", "ftruncate " + past}) {
        try {
            parseSequence("open create\n" + line);
            ADD_FAILURE() << "no error for " << line;
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "line 2: beyond the file cap of 64 MiB") << line;
        }
    }
}

// --- the model

TEST(ExploreModel, FillBytesAreNeverZeroAndDifferBetweenWrites)
{
    // Ordinals start at 1 and count the writes of a sequence, not its operations. A byte that is
    // never zero can be told from a gap or an extension, and one that differs from the next
    // write's at the same position shows which of two overlapping writes a read saw.
    for (std::uint64_t ordinal = 1; ordinal < 40; ++ordinal)
        for (std::uint64_t position : std::initializer_list<std::uint64_t>{0, 1, 250, 4095, 4096, 1000000, fileCap - 1}) {
            EXPECT_NE(fillByte(ordinal, position), 0) << ordinal << " " << position;
            EXPECT_NE(fillByte(ordinal, position), fillByte(ordinal + 1, position)) << ordinal << " " << position;
        }
    // If the pages were alike, a read served from the wrong page of the same write would go
    // unseen.
    EXPECT_NE(written(1, 0, 4096), written(1, 4096, 4096)) << "pages of one write differ";
}

TEST(ExploreModel, FillIsFillByteForEveryByte)
{
    // Across page boundaries and the wrap of 251, from offsets inside a page too.
    for (std::uint64_t ordinal : {1, 7, 250, 251, 1000})
        for (std::uint64_t from : {0ull, 1ull, 4000ull, 4095ull, 8191ull, 1234567ull}) {
            // 12588 bytes, three pages and a part of a fourth, so each start crosses at least
            // three page boundaries.
            std::string got(3 * 4096 + 300, '\0');
            fill(ordinal, from, got.data(), got.size());
            // The assertion stops at the first wrong byte instead of reporting thousands. The cast
            // matters because char may be signed: a byte of 200 would otherwise be compared as
            // -56.
            for (std::size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(static_cast<unsigned char>(got[i]), fillByte(ordinal, from + i))
                    << "ordinal " << ordinal << ", from " << from << ", byte " << i;
        }
}

TEST(ExploreModel, AllowsOnlyWhatCanComeNext)
{
    struct Row {
        const char *before;
        std::string op;
        bool allowed;
    };
    const std::string cap = std::to_string(fileCap);
    // What is allowed depends on the file, the slot and its mode. Stat goes by path and needs only
    // a file, so it is allowed after close where fstat is not; an open needs a free slot, and any
    // but create needs the file to exist. A write may end exactly at the cap, as 1 byte at cap - 1
    // does, but not beyond it. A read does not grow the file, so its end is not held against the
    // cap.
    const Row rows[] = {
        {"", "open create", true},
        {"", "open ro", false},
        {"", "stat", false},
        {"", "pwrite 1 @ 0", false},
        {"", "kill", true},
        {"open create", "open rw", false},
        {"open create", "b: open ro", true},
        {"open create\nclose", "open ro", true},
        {"open create\nclose", "fstat", false},
        {"open create\nclose", "stat", true},
        {"open create\nclose\nopen ro", "pwrite 1 @ 0", false},
        {"open create\nclose\nopen ro", "ftruncate 0", false},
        {"open create\nclose\nopen ro", "pread 1 @ 0", true},
        {"open create\nb: open ro", "b: pwrite 1 @ 0", false},
        {"open create", "pwrite 1 @ " + std::to_string(fileCap - 1), true},
        {"open create", "pwrite 1 @ " + cap, false},
        {"open create", "ftruncate " + cap, true},
        {"open create", "pread " + cap + " @ " + cap, true},
    };
    // An empty `before` gives a model in which no file was created yet.
    for (const Row &row : rows) {
        const Model model = modelAfter(parseSequence(row.before));
        EXPECT_EQ(model.allows(parsed(row.op)), row.allowed) << row.before << " | " << row.op;
    }
}

// `ops` needs at least one operation, as the test takes the last one off and checks it by itself.
struct ResultCase {
    const char *name;
    const char *ops;  // the sequence; each but the last gets the result POSIX requires
    Seen last;        // what the last one gave
    const char *kind; // the finding it makes, or "" for none
};

// These two must stay above the tables that use them: globals of one source file are set up in the
// order they are defined, and a table placed earlier would copy empty strings.
const std::string firstWrite = written(1, 0, 100);
// Bytes 0 to 49 and 60 to 99 come from the first write, 50 to 59 from the second.
const std::string bothWrites = overwritten(firstWrite, 50, written(2, 50, 10));

// A kind names the call, then the operation whose effect is missing. No suffix means that
// operation used the same descriptor, -other another descriptor or the path, -door the other door;
// so a stale stat after a's write is stat-after-pwrite-other. For sizes, take 1000 bytes cut to
// 10, then 5 written at 20: 25 is right, 1000 misses the cut and is laid to ftruncate, 10 misses
// the write and is laid to pwrite. A refused open is named by what is still open at that moment,
// not by what was open before.
const ResultCase resultCases[] = {
    {"PreadInside", "open create\npwrite 100 @ 0\npread 50 @ 10", read(written(1, 10, 50)), ""},
    {"PreadAcrossEnd", "open create\npwrite 100 @ 0\npread 50 @ 80", read(written(1, 80, 20)), ""},
    {"PreadAtEnd", "open create\npwrite 100 @ 0\npread 10 @ 100", read(""), ""},
    {"PreadPastEnd", "open create\npwrite 100 @ 0\npread 10 @ 4096", read(""), ""},
    {"PreadPastEndGivesBytes", "open create\npwrite 100 @ 0\npread 10 @ 100", read(zeros(10)), "pread-after-pwrite"},
    {"ShortPread", "open create\npwrite 100 @ 0\npread 100 @ 0", read(written(1, 0, 50)), "pread-after-pwrite"},
    {"GapReadsZeros", "open create\npwrite 10 @ 100\npread 200 @ 0", read(zeros(100) + written(1, 100, 10)), ""},
    {"GapNotZeros", "open create\npwrite 10 @ 100\npread 110 @ 0", read(written(1, 0, 110)), "pread-after-pwrite"},
    // The gap belongs to the write that made it, here through the other descriptor.
    {"GapOfOtherDescriptorNotZeros", "open create\nb: open rw\npwrite 10 @ 0\nb: pwrite 10 @ 100\npread 110 @ 0",
     read(written(1, 0, 10) + written(2, 10, 100)), "pread-after-pwrite-other"},
    {"EmptyWritePastEnd", "open create\npwrite 10 @ 0\npwrite 0 @ 100\nfstat", value(10), ""},
    {"WriteOverWrite", "open create\npwrite 100 @ 0\npwrite 10 @ 50\npread 100 @ 0", read(bothWrites), ""},
    {"WriteOverWriteLost", "open create\npwrite 100 @ 0\npwrite 10 @ 50\npread 100 @ 0", read(firstWrite),
     "pread-after-pwrite"},
    {"ShrinkThenFstat", "open create\npwrite 100 @ 0\nftruncate 40\nfstat", value(40), ""},
    {"StaleFstatAfterShrink", "open create\npwrite 100 @ 0\nftruncate 40\nfstat", value(100), "fstat-after-ftruncate"},
    {"StaleFstatAfterExtend", "open create\nftruncate 65536\nfstat", value(0), "fstat-after-ftruncate"},
    {"ExtendThenRead", "open create\npwrite 10 @ 0\nftruncate 30\npread 30 @ 0", read(written(1, 0, 10) + zeros(20)),
     ""},
    {"ExtendKeepsOldBytes", "open create\npwrite 100 @ 0\nftruncate 10\nftruncate 100\npread 100 @ 0",
     read(firstWrite), "pread-after-ftruncate"},
    {"ReadPastShrunkEnd", "open create\npwrite 100 @ 0\nftruncate 40\npread 100 @ 0", read(firstWrite),
     "pread-after-ftruncate"},
    {"FstatAfterCreate", "open create\nfstat", value(5), "fstat-after-create"},
    {"FstatOfOtherDescriptor", "open create\nb: open ro\npwrite 10 @ 0\nb: fstat", value(0), "fstat-after-pwrite-other"},
    {"StatAfterWrite", "open create\npwrite 10 @ 0\nstat", value(10), ""},
    {"StaleStat", "open create\npwrite 10 @ 0\nstat", value(0), "stat-after-pwrite-other"},
    {"StaleStatThroughDoor", "open create\npwrite 10 @ 0\ndoor: stat", value(0), "stat-after-pwrite-door"},
    // A wrong size is named after the change of the size it misses: a cut that did not
    // happen, whatever grew the file a little since; a write that did not.
    {"CutNotMadeThenWrite", "open create\npwrite 1000 @ 0\nftruncate 10\npwrite 5 @ 20\nstat", value(1000),
     "stat-after-ftruncate-other"},
    {"CutNotMadeThenWriteFstat", "open create\npwrite 1000 @ 0\nftruncate 10\npwrite 5 @ 20\nfstat", value(1000),
     "fstat-after-ftruncate"},
    {"WriteAfterCutLost", "open create\npwrite 1000 @ 0\nftruncate 10\npwrite 5 @ 20\nstat", value(10),
     "stat-after-pwrite-other"},
    {"ShortReadMissesTheCut", "open create\npwrite 100 @ 0\nftruncate 10\npwrite 5 @ 20\npread 100 @ 0",
     read(overwritten(overwritten(firstWrite, 10, zeros(10)), 20, written(2, 20, 5)).substr(0, 25) + zeros(5)),
     "pread-after-ftruncate"},
    {"DoorReadsFirstDoorWrite", "open create\npwrite 100 @ 0\ndoor: open ro\ndoor: pread 100 @ 0", read(firstWrite), ""},
    {"DoorReadsStaleBytes", "open create\npwrite 100 @ 0\ndoor: open ro\ndoor: pread 100 @ 0", read(zeros(100)),
     "pread-after-pwrite-door"},
    {"StaleBytesAfterDoorWrite", "open create\npwrite 100 @ 0\ndoor: open rw\ndoor: pwrite 10 @ 50\npread 100 @ 0",
     read(firstWrite), "pread-after-pwrite-door"},
    {"ShortPwrite", "open create\npwrite 100 @ 0", value(50), "short-pwrite"},
    {"ShortPwriteThroughDoor", "door: open create\ndoor: pwrite 100 @ 0", value(99), "short-pwrite-door"},
    {"RefusedFtruncate", "open create\nftruncate 10", failed(EIO), "refused-ftruncate"},
    {"RefusedFsyncThroughDoor", "door: open create\ndoor: fsync", failed(EIO), "refused-fsync-door"},
    {"RefusedClose", "open create\nclose", failed(EIO), "refused-close"},
    {"RefusedOpen", "open create\nclose\nopen rw", failed(EACCES), "refused-open-read-write"},
    {"RefusedOpenWhileOpen", "open create\nb: open ro", failed(EBUSY), "refused-open-beside-writer"},
    {"RefusedDoorOpenWhileOpen", "open create\ndoor: open rw", failed(EBUSY),
     "refused-open-beside-writer"},
    {"RefusedOpenAfterOthersClosed", "open create\nb: open ro\nb: close\nclose\nopen ro", failed(EBUSY),
     "refused-open-read-only"},
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of ResultCase.
// Without it a failing case would be printed as raw bytes rather than by name.
void PrintTo(const ResultCase &c, std::ostream *os) { *os << c.name; }

class ExploreResult : public ::testing::TestWithParam<ResultCase> {};

TEST_P(ExploreResult, FindsItsKindOrNone)
{
    const ResultCase &c = GetParam();
    Sequence ops = parseSequence(c.ops);
    // A copy, not a reference, since pop_back destroys the element.
    const Op last = ops.back();
    ops.pop_back();
    Model model = modelAfter(ops);
    // Asked before check, which changes the model when it takes the operation in; kindsOf has to
    // answer for the state the operation meets.
    const std::vector<std::string> kinds = model.kindsOf(last);
    Finding finding;
    const bool took = model.check(last, ops.size(), c.last, finding);
    if (!*c.kind) {
        EXPECT_TRUE(took) << finding.kind << ": " << finding.detail;
        return;
    }
    ASSERT_FALSE(took);
    EXPECT_EQ(finding.kind, c.kind) << finding.detail;
    // With the last operation taken off, the size of the rest is that operation's own position,
    // counted from 0.
    EXPECT_EQ(finding.index, ops.size());
    EXPECT_FALSE(finding.title.empty());
    // The kinds foretold for an operation must include whatever check may then report, so a kind
    // added to check has to be added to kindsOf as well.
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), finding.kind), kinds.end())
        << "kindsOf(" << describe(last) << ") leaves out " << finding.kind << ": kest would explore on into it";
}

// The names become part of the test names, so each must be unique in its table and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Sequences, ExploreResult, ::testing::ValuesIn(resultCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Declared ahead because the sequence itself is defined further down, beside the read-back cases
// that share it.
const char *twoDoorsText();

// The finding the last operation of `text` makes when it gives `last`, each before it
// giving what POSIX requires.
Finding findingOfLast(const char *text, const Seen &last)
{
    Sequence ops = parseSequence(text);
    const Op op = ops.back();
    ops.pop_back();
    Model model = modelAfter(ops);
    Finding finding;
    // An EXPECT, because GoogleTest's ASSERT macros work only in functions returning void. If no
    // finding was made, the caller gets `finding` as it was and its own checks run on.
    EXPECT_FALSE(model.check(op, ops.size(), last, finding)) << text << ": no finding";
    return finding;
}

// Whether a wrong result is what the file was earlier (a stale size or stale bytes), which
// a profile may know a service for, or something the file never held, which it may not.
TEST(ExploreModel, TellsWhetherAWrongResultIsAnEarlierStateOfTheFile)
{
    // The xor with a mask that is not zero changes byte 7 whatever its value, so these are 100
    // bytes of the right length that the file never held.
    const std::string flipped = overwritten(firstWrite, 7, std::string(1, static_cast<char>(firstWrite[7] ^ 0x5a)));
    // Stale compares the result with every earlier state, not just the last one. After 100 bytes
    // are cut to 40, a size of 100 is stale and 77 is not; half of a single write is not stale
    // either, as the file went from 0 to 100 in one step.
    const struct {
        const char *ops;
        Seen last;
        bool stale;
    } rows[] = {
        {"open create\npwrite 100 @ 0\nftruncate 40\nfstat", value(100), true},
        {"open create\npwrite 100 @ 0\nftruncate 40\nfstat", value(77), false},
        {"open create\nftruncate 65536\nfstat", value(0), true},
        {"open create\nfstat", value(5), false},
        {"open create\npwrite 10 @ 0\npwrite 0 @ 100\nfstat", value(100), true}, // the end a write of nothing named
        {"open create\npwrite 100 @ 0\npwrite 10 @ 50\npread 100 @ 0", read(firstWrite), true},
        {"open create\npwrite 100 @ 0\npwrite 10 @ 50\npread 100 @ 0", read(flipped), false},
        {"open create\npwrite 100 @ 0\npread 100 @ 0", read(flipped), false},
        {"open create\npwrite 100 @ 0\npread 100 @ 0", read(written(1, 0, 50)), false}, // never 50 bytes long
        {"open create\npwrite 100 @ 0\ndoor: open ro\ndoor: pread 100 @ 0", read(zeros(100)), false},
        {"open create\npwrite 100 @ 0\nftruncate 40\npread 100 @ 0", read(firstWrite), true},
        {"open create\npwrite 100 @ 0\nftruncate 10\nftruncate 100\npread 100 @ 0", read(firstWrite), true},
        {"open create\npwrite 100 @ 0\ndoor: open rw\ndoor: pwrite 10 @ 50\npread 100 @ 0", read(firstWrite), true},
        // What the file held before it was created anew is earlier too (a cache's old copy).
        {"open create\npwrite 100 @ 0\nclose\nopen create\npwrite 10 @ 0\ndoor: open ro\ndoor: pread 100 @ 0",
         read(firstWrite), true},
    };
    for (const auto &row : rows) {
        const Finding finding = findingOfLast(row.ops, row.last);
        EXPECT_EQ(finding.stale, row.stale) << row.ops << " | " << finding.detail;
        EXPECT_FALSE(finding.gone) << row.ops;
    }

    // What a descriptor holds for itself: its size at open, grown by its own writes, its
    // truncations not counted; a size no state of the file had.
    const struct {
        // Stale and held are independent. In the first row the door opens at size 0 and writes
        // 4096 at 150, so its own count is 4246, while the file was only ever 0 or 8192 long:
        // held, not stale. In the fifth row the file was 300 long through b's write, but a's own
        // count is 10, so 300 is stale and not held.
        const char *ops;
        std::uint64_t seen;
        bool stale, held;
    } sizes[] = {
        {"open create\nclose\ndoor: open rw\ndoor: ftruncate 8192\ndoor: pwrite 4096 @ 150\ndoor: fstat", 4246, false, true},
        {"open create\nftruncate 8192\nfstat", 0, true, true},
        {"open create\npwrite 10 @ 0\npwrite 0 @ 100\nftruncate 5\nfstat", 100, true, true},
        {"open create\nb: open rw\nb: pwrite 300 @ 0\npwrite 10 @ 0\nftruncate 5\nfstat", 10, false, true},
        {"open create\nb: open rw\nb: pwrite 300 @ 0\npwrite 10 @ 0\nftruncate 5\nfstat", 300, true, false},
        {"open create\npwrite 300 @ 0\nftruncate 5\nstat", 300, true, false}, // by path: no descriptor's own
    };
    for (const auto &row : sizes) {
        const Finding finding = findingOfLast(row.ops, value(row.seen));
        EXPECT_EQ(finding.stale, row.stale) << row.ops << " | " << finding.detail;
        EXPECT_EQ(finding.held, row.held) << row.ops << " | " << finding.detail;
    }

    // Read back through the first door in the checks below: first no file at all, then the file
    // without the second door's 10 bytes, then only half of it.
    const Model twice = appliedModel(twoDoorsText());
    Finding finding;
    ASSERT_FALSE(twice.checkReadBack(false, false, "", 9, finding));
    EXPECT_TRUE(finding.gone);
    ASSERT_FALSE(twice.checkReadBack(false, true, firstWrite, 9, finding));
    EXPECT_TRUE(finding.stale) << "the file before the second door's write";
    // Emptied so that the stale flag just set cannot be carried into a check that expects both
    // flags to be false.
    finding = {};
    ASSERT_FALSE(twice.checkReadBack(false, true, bothWrites.substr(0, 50), 9, finding));
    EXPECT_FALSE(finding.stale || finding.gone);
    // Operations 0 to 2 come before the kill, which is why the checks below give 3 as its index.
    const Model killed = appliedModel("open create\npwrite 100 @ 0\npwrite 10 @ 50");
    finding = {};
    ASSERT_FALSE(killed.checkAfterKill(false, "", 3, finding));
    EXPECT_TRUE(finding.gone);
    finding = {};
    ASSERT_FALSE(killed.checkAfterKill(true, firstWrite, 3, finding));
    EXPECT_TRUE(finding.stale);
    finding = {};
    ASSERT_FALSE(killed.checkAfterKill(true, overwritten(bothWrites, 3, "x"), 3, finding));
    EXPECT_FALSE(finding.stale || finding.gone) << "bytes the file never held";
}

TEST(ExploreModel, KnowsEveryKindItCanGiveAndNoOther)
{
    // Kinds are built from parts, so the list samples the combinations: suffixes, a write of
    // nothing, a hang, and opens with their mode or what they stand beside.
    for (const char *kind : {"fstat-after-ftruncate", "refused-open-beside-writer", "refused-open-create-door-after-other-door",
                             "read-back-door-after-pwrite-door", "killed-writer", "hung-fsync", "short-pwrite-door",
                             "stat-after-empty-pwrite-other", "refused-stat-door", "pread-after-create-door"})
        EXPECT_TRUE(isKind(kind)) << kind;
    // Mostly near misses: a verb spelt otherwise, a refused open without its mode, a kill that
    // hangs. There is no short-pread, since a read that comes up short is reported as pread-after-
    // the operation it misses.
    for (const char *kind : {"fstat-after-truncate", "refused-open", "server-error", "explored", "kesthead-1-byte",
                             "hung-kill", "short-pread", ""})
        EXPECT_FALSE(isKind(kind)) << kind;
}

TEST(ExploreModel, WrongResultLeavesTheModelAsBefore)
{
    // The three wrong results below all use index 2 because none of them is taken in; the fstat
    // that is right takes that place, and close follows at 3.
    Model model = modelAfter(parseSequence("open create\npwrite 100 @ 0"));
    Finding finding;
    EXPECT_FALSE(model.check(parsed("ftruncate 10"), 2, failed(EIO), finding));
    // A short write leaves no part behind in the model: neither the 5 bytes reported nor the 10
    // asked for, so the size stays 100.
    EXPECT_FALSE(model.check(parsed("pwrite 10 @ 200"), 2, value(5), finding));
    EXPECT_FALSE(model.check(parsed("fstat"), 2, value(7), finding));
    EXPECT_EQ(model.size(), 100u);
    EXPECT_EQ(model.bytes(), firstWrite);
    EXPECT_TRUE(model.check(parsed("fstat"), 2, value(100), finding)) << finding.detail;
    EXPECT_FALSE(model.check(parsed("close"), 3, failed(EIO), finding));
    EXPECT_TRUE(model.isOpen(Slot::A)) << "a refused close is not taken in";
}

TEST(ExploreModel, DetailSaysWhatWasExpectedAndSeen)
{
    Model model = modelAfter(parseSequence("open create\npwrite 100 @ 0\nftruncate 40"));
    Finding finding;
    ASSERT_FALSE(model.check(parsed("fstat"), 3, value(100), finding));
    EXPECT_EQ(finding.title, "Fstat after Ftruncate on the same descriptor");
    // The text counts operations from 1 while indexes count from 0: the ftruncate at index 2 is
    // operation 3.
    EXPECT_EQ(finding.detail, "Fstat gave size 100; POSIX requires 40 (set by operation 3)");
    ASSERT_FALSE(model.check(parsed("pread 40 @ 0"), 3, read(zeros(40)), finding));
    // Bytes are laid to the operation that made them, not to the latest change. The ftruncate came
    // last, but bytes 0 to 39 are still the pwrite's, which is operation 2.
    EXPECT_EQ(finding.kind, "pread-after-pwrite");
    // Searching backwards from position 0 makes this a test of how the text begins. The expected
    // bytes that follow come from the fill and are not spelt out here.
    EXPECT_EQ(finding.detail.rfind("pread 40 @ 0 read other bytes from offset 0: expected ", 0), 0u) << finding.detail;
    EXPECT_NE(finding.detail.find(", seen 00 00 00 00 00 00 00 00 ... (operation 2 made them)"), std::string::npos)
        << finding.detail;
}

// `content` is what was read back, and is left empty where `present` is false.
struct ReadBackCase {
    const char *name;
    const char *ops;
    bool door;       // read back through the second door
    bool present;
    std::string content;
    const char *kind; // "" for none
};

// The first door writes 100 bytes, the second 10 of them over.
const char *const twoDoors = "open create\npwrite 100 @ 0\ndoor: open rw\ndoor: pwrite 10 @ 50\nclose\ndoor: close";
const char *twoDoorsText() { return twoDoors; }

// Here read-back or read-back-door says which door read the file, and a -door at the end that the
// missing change came through the other one. With the second door's bytes 50 to 59 lost, the first
// door reports read-back-after-pwrite-door, but the second door, missing its own write,
// read-back-door-after-pwrite. Bytes too many count as much as bytes too few.
const ReadBackCase readBackCases[] = {
    {"Whole", twoDoors, false, true, bothWrites, ""},
    {"WholeThroughDoor", twoDoors, true, true, bothWrites, ""},
    {"Gone", twoDoors, false, false, "", "read-back-after-pwrite"},
    {"Short", twoDoors, false, true, bothWrites.substr(0, 50), "read-back-after-pwrite"},
    {"Longer", twoDoors, false, true, bothWrites + "x", "read-back-after-pwrite"},
    {"DoorWriteLost", twoDoors, false, true, firstWrite, "read-back-after-pwrite-door"},
    {"DoorWriteLostThroughDoor", twoDoors, true, true, firstWrite, "read-back-door-after-pwrite"},
    {"FirstDoorWriteLostThroughDoor", twoDoors, true, true, overwritten(bothWrites, 0, "x"),
     "read-back-door-after-pwrite-door"},
    {"Extended", "open create\nftruncate 50\nclose", false, true, zeros(50), ""},
    {"NotExtended", "open create\nftruncate 50\nclose", false, true, zeros(40), "read-back-after-ftruncate"},
    {"Created", "open create\nclose", false, true, "", ""},
    {"CutNotMade", "open create\npwrite 100 @ 0\nftruncate 10\npwrite 5 @ 20\nclose", false, true,
     overwritten(firstWrite, 20, written(2, 20, 5)), "read-back-after-ftruncate"},
    {"CreatedNotEmpty", "open create\nclose", false, true, "x", "read-back-after-create"},
};

void PrintTo(const ReadBackCase &c, std::ostream *os) { *os << c.name; }

class ExploreReadBack : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(ExploreReadBack, ComparesTheWholeFile)
{
    const ReadBackCase &c = GetParam();
    const Model model = appliedModel(c.ops);
    Finding finding;
    // The 9 lies beyond the end of every sequence in the table, so finding it again in the result
    // shows that the index was passed through and not taken from an operation.
    const bool same = model.checkReadBack(c.door, c.present, c.content, 9, finding);
    if (!*c.kind) {
        EXPECT_TRUE(same) << finding.kind << ": " << finding.detail;
        return;
    }
    ASSERT_FALSE(same);
    EXPECT_EQ(finding.kind, c.kind) << finding.detail;
    EXPECT_EQ(finding.index, 9u);
}

INSTANTIATE_TEST_SUITE_P(Files, ExploreReadBack, ::testing::ValuesIn(readBackCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ExploreModel, AfterKillTheFileHoldsExactlyWhatWasWritten)
{
    // There is no fsync in the sequence: what pwrite reported as written has to outlast the death
    // of the writer without one.
    const Model model = appliedModel("open create\npwrite 100 @ 0\npwrite 10 @ 50");
    Finding finding;
    EXPECT_TRUE(model.checkAfterKill(true, bothWrites, 3, finding)) << finding.detail;
    // Whatever is wrong after a kill has the one kind, so only the detail tells the cases apart.
    // It is null where the text contains fill bytes; there the test looks just for the offset, 50,
    // at which the lost second write began.
    const struct {
        bool present;
        std::string content;
        const char *detail;
    } wrong[] = {
        {false, "", "the file is gone; POSIX requires the 100 bytes it held before the kill"},
        {true, bothWrites.substr(0, 60), "the file holds 60 bytes; POSIX requires the 100 it held before the kill"},
        {true, firstWrite, nullptr},
        {true, "", "the file holds 0 bytes; POSIX requires the 100 it held before the kill"},
    };
    for (const auto &w : wrong) {
        finding = {};
        ASSERT_FALSE(model.checkAfterKill(w.present, w.content, 3, finding)) << w.content.size();
        EXPECT_EQ(finding.kind, killedKind);
        EXPECT_EQ(finding.index, 3u);
        if (w.detail) EXPECT_EQ(finding.detail, w.detail);
        else EXPECT_NE(finding.detail.find("other bytes from offset 50"), std::string::npos) << finding.detail;
    }
}

// A kill before any operation created the file leaves no file, which is what POSIX
// requires: not a finding, so that a shrunk reproducer keeps the open that made the file.
TEST(ExploreModel, AKillBeforeTheFileWasCreatedLeavesNoFile)
{
    const Model model = appliedModel("");
    Finding finding;
    EXPECT_TRUE(model.checkAfterKill(false, "", 0, finding)) << finding.detail;
    // Even an empty file is wrong here, since no operation made one.
    EXPECT_FALSE(model.checkAfterKill(true, "", 0, finding));
    EXPECT_EQ(finding.kind, killedKind);
}

} // namespace
} // namespace kest::kestexplore
