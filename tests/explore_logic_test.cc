// kest explore's own logic, apart from any server: drawing sequences from a seed and
// shrinking a failing one, against fake replays that judge a sequence with the model;
// reading a reproducer back.
#include "explore/explorer.hh"
#include "explore/reproducer.hh"
#include "explore/generate.hh"
#include "explore/shrink.hh"
#include "tools/temp_dir.hh"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

namespace kest::explore {
namespace {

using namespace kestexplore;

const std::set<std::string> nothingFound;

// Why `ops` could not be run as it is (an operation the model does not allow where it is, a
// kill before the end), or "" when it can.
std::string invalidity(const Sequence &ops)
{
    Model model;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        if (!model.allows(ops[i])) return "operation " + std::to_string(i) + " (" + describe(ops[i]) + ") not allowed";
        if (ops[i].verb == Verb::Kill && i + 1 != ops.size()) return "a kill at " + std::to_string(i) + " is not last";
        model.apply(ops[i], i);
    }
    return "";
}

TEST(ExploreDraw, TheSameSeedGivesTheSameSequenceAndAnotherSeedAnother)
{
    const std::string first = describe(drawSequence(7, 300, nothingFound));
    EXPECT_EQ(first, describe(drawSequence(7, 300, nothingFound)));
    EXPECT_NE(first, describe(drawSequence(8, 300, nothingFound)));
    const std::set<std::string> found{"refused-pwrite", "fstat-after-ftruncate"};
    EXPECT_EQ(describe(drawSequence(7, 300, found)), describe(drawSequence(7, 300, found)));
    EXPECT_NE(first, describe(drawSequence(7, 300, found)));
}

TEST(ExploreDraw, EverySequenceCanRunAndKeepsItsFileSmall)
{
    for (std::uint64_t seed = 1; seed <= 100; ++seed) {
        const Sequence ops = drawSequence(seed, 200, nothingFound);
        SCOPED_TRACE("seed " + std::to_string(seed));
        ASSERT_EQ(ops.size(), 200u);
        EXPECT_EQ(describe(ops[0]), "open create");
        EXPECT_EQ(invalidity(ops), "");
        Model model;
        for (std::size_t i = 0; i < ops.size(); ++i) {
            model.apply(ops[i], i);
            ASSERT_LT(model.size(), drawnFileLimit) << "after " << describe(ops[i]);
        }
    }
}

// A file gone on with from its model is the file its whole history replayed makes: the
// same next sequences, the same bytes, every descriptor closed between sequences.
TEST(ExploreDraw, AFileGoneOnWithFromItsModelIsItsHistoryReplayed)
{
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        FileHistory file;
        for (std::uint64_t n = 0; n < maxChain; ++n) {
            const std::uint64_t own = sequenceSeed(seed, n);
            Drawn drawn = drawOn(file, own, 100, nothingFound, {});
            ASSERT_EQ(describe(drawn.ops), describe(drawSequence(own, 100, nothingFound, file.ops)));
            if (!drawn.ops.empty() && drawn.ops.back().verb == Verb::Kill) drawn.ops.pop_back();
            file = wentOn(std::move(file), std::move(drawn));
            const FileHistory replayed = historyOf(file.ops);
            ASSERT_EQ(file.model.size(), replayed.model.size());
            EXPECT_TRUE(file.model.bytes() == replayed.model.bytes()) << "the bytes differ";
            for (Slot slot : {Slot::A, Slot::B, Slot::Door}) EXPECT_FALSE(file.model.isOpen(slot));
            EXPECT_EQ(invalidity(file.ops), "");
        }
    }
}

// Over many seeds the draws reach each thing the sequences are to explore.
TEST(ExploreDraw, TheMixReachesEveryOperationAndTheEdgesOfTheFile)
{
    std::map<std::string, int> seen;
    for (std::uint64_t seed = 1; seed <= 120; ++seed) {
        const Sequence ops = drawSequence(seed, 150, nothingFound);
        Model model;
        for (std::size_t i = 0; i < ops.size(); ++i) {
            const Op &op = ops[i];
            const std::uint64_t size = model.size();
            std::string slot = op.slot == Slot::A ? "a" : op.slot == Slot::B ? "b" : "door";
            seen[callName(op)]++;
            seen[slot + " " + callName(op)]++;
            if (op.verb == Verb::Open && (model.isOpen(Slot::A) || model.isOpen(Slot::B) || model.isOpen(Slot::Door)))
                seen["open beside another"]++;
            if (op.verb == Verb::Pread || op.verb == Verb::Pwrite) {
                const std::string what = op.verb == Verb::Pread ? "pread" : "pwrite";
                if (op.offset < size) seen[what + " inside"]++;
                if (op.offset == size) seen[what + " at the end"]++;
                if (op.offset > size) seen[what + " past the end"]++;
                if (op.length == 0) seen[what + " of 0"]++;
                for (std::uint64_t n : {1, 4095, 4096, 4097, 8191, 8192, 8193, 65536, 1048576, 2097152})
                    if (op.length == n) seen[what + " of " + std::to_string(n)]++;
                if (op.length > (1 << 20)) seen[what + " of MiBs"]++;
                if (op.length >= (64 << 10)) seen[what + " of 64 KiB or more"]++;
            }
            if (op.verb == Verb::Ftruncate) {
                seen[op.offset == 0 ? "truncate to 0" : op.offset < size ? "shrink" : op.offset == size ? "truncate to the same"
                                                                                                         : "extend"]++;
            }
            model.apply(op, i);
        }
    }
    // Every operation of the table, each open's mode too; faults are drawn apart.
    for (Verb verb : allVerbs)
        for (Mode mode : {Mode::ReadOnly, Mode::ReadWrite, Mode::Create})
            if (!isFault(verb))
            if (verb == Verb::Open || mode == Mode::ReadOnly) {
                const std::string call = callName(Op{verb, Slot::A, mode});
                EXPECT_GT(seen[call], 0) << call;
            }
    for (const char *what :
         {"b Open read-only", "b Open create", "door Open read-only", "door Open read-write",
          "b Pwrite", "door Pwrite", "door Pread", "door Stat", "a Stat", "b Fstat", "door Ftruncate",
          "open beside another", "pread inside", "pread at the end", "pread past the end", "pwrite inside",
          "pwrite at the end", "pwrite past the end", "pread of 0", "pwrite of 0", "pwrite of 1", "pread of 4095",
          "pwrite of 4096", "pread of 4097", "pwrite of 8191", "pread of 8192", "pwrite of 8193", "pwrite of MiBs",
          "pread of MiBs", "pwrite of 65536", "pread of 1048576", "pwrite of 2097152", "truncate to 0", "shrink",
          "truncate to the same", "extend"})
        EXPECT_GT(seen[what], 0) << what;
    EXPECT_GT(seen["door Open create"], 0) << "the second door replaces the file now and then";
    EXPECT_EQ(seen["b Stat"], 0);
    // Writes and reads of 64 KiB to 4 MiB are common, not rare: where a client or a server
    // splits a call or fills a buffer.
    EXPECT_GT(seen["pwrite of 64 KiB or more"] * 4, seen["Pwrite"]);
    EXPECT_GT(seen["pread of 64 KiB or more"] * 4, seen["Pread"]);
}

// A service's configured sizes (a cache's blocks of 3 MiB and 5 bytes, say) are drawn
// around as the usual boundaries are; one of 8 MiB or more is not, and without them none.
TEST(ExploreDraw, TheServicesConfiguredSizesAreDrawnAround)
{
    const std::uint64_t block = (3u << 20) + 5, huge = 8u << 20;
    std::map<std::string, int> seen;
    for (std::uint64_t seed = 1; seed <= 60; ++seed)
        for (const bool configured : {true, false}) {
            const std::vector<std::uint64_t> sizes = configured ? std::vector<std::uint64_t>{block, huge}
                                                                : std::vector<std::uint64_t>{};
            for (const Op &op : drawSequence(seed, 150, nothingFound, {}, sizes)) {
                const std::string with = configured ? "configured " : "plain ";
                for (const std::uint64_t near : {block - 1, block, block + 1, huge})
                    if ((op.verb == Verb::Pwrite || op.verb == Verb::Pread) &&
                        (op.length == near || op.offset == near))
                        seen[with + std::to_string(near)]++;
            }
        }
    for (const std::uint64_t near : {block - 1, block, block + 1})
        EXPECT_GT(seen["configured " + std::to_string(near)], 0) << near;
    EXPECT_EQ(seen["configured " + std::to_string(huge)], 0);
    for (const std::uint64_t near : {block - 1, block, block + 1}) EXPECT_EQ(seen["plain " + std::to_string(near)], 0);
}

// What a found kind rules out: no operation any of whose kinds was found, and the rest of
// the mix still drawn, for the whole count.
struct FoundCase {
    const char *found;
    std::function<bool(const Model &, const Op &)> ruledOut; // what no sequence may hold
};

TEST(ExploreDraw, KindsFoundAreNeverMetAgain)
{
    const FoundCase cases[] = {
        {"refused-ftruncate", [](const Model &, const Op &op) { return op.verb == Verb::Ftruncate && op.slot != Slot::Door; }},
        {"hung-fsync", [](const Model &, const Op &op) { return op.verb == Verb::Fsync && op.slot != Slot::Door; }},
        {"fstat-after-ftruncate",
         [](const Model &m, const Op &op) {
             const auto kinds = m.kindsOf(op);
             return op.verb == Verb::Fstat &&
                    std::find(kinds.begin(), kinds.end(), "fstat-after-ftruncate") != kinds.end();
         }},
        // A create that would be refused as such: not beside an open descriptor, nor after
        // the other door had the file open, which are kinds of their own.
        {"refused-open-create", [](const Model &m, const Op &op) {
             return op.verb == Verb::Open && op.mode == Mode::Create && op.slot != Slot::Door &&
                    m.refusal(op).kind == "refused-open-create";
         }},
        {"killed-writer", [](const Model &, const Op &op) { return op.verb == Verb::Kill; }},
        {"short-pwrite", [](const Model &, const Op &op) { return op.verb == Verb::Pwrite && op.slot != Slot::Door; }},
        // What the read-back at the end found: no write through the first door (whose bytes
        // it read back) is drawn again.
        {"read-back-after-pwrite",
         [](const Model &, const Op &op) { return op.verb == Verb::Pwrite && op.length > 0 && op.slot != Slot::Door; }},
        {"read-back-door-after-ftruncate-door",
         [](const Model &, const Op &op) { return op.verb == Verb::Ftruncate && op.slot != Slot::Door; }},
    };
    for (const FoundCase &c : cases) {
        const std::set<std::string> found{c.found};
        std::size_t fstats = 0;
        for (std::uint64_t seed = 1; seed <= 30; ++seed) {
            SCOPED_TRACE(std::string(c.found) + ", seed " + std::to_string(seed));
            const Sequence ops = drawSequence(seed, 150, found);
            ASSERT_EQ(ops.size(), 150u);
            EXPECT_EQ(invalidity(ops), "");
            Model model;
            for (std::size_t i = 0; i < ops.size(); ++i) {
                EXPECT_FALSE(c.ruledOut(model, ops[i])) << "operation " << i << ": " << describe(ops[i]);
                for (const std::string &kind : model.kindsAhead(ops[i])) EXPECT_EQ(found.count(kind), 0u) << kind;
                if (ops[i].verb == Verb::Fstat) ++fstats;
                model.apply(ops[i], i);
            }
        }
        EXPECT_GT(fstats, 0u) << c.found << ": fstat is still drawn where it meets no kind found";
    }
}

TEST(ExploreDraw, TheFirstOpenGoesThroughTheSecondDoorWhenTheFirstIsRefused)
{
    const Sequence ops = drawSequence(3, 50, {"refused-open-create"});
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(describe(ops[0]), "door: open create");
    EXPECT_TRUE(drawSequence(3, 50, {"refused-open-create", "refused-open-create-door"}).empty());
    EXPECT_TRUE(drawSequence(3, 0, nothingFound).empty());
    EXPECT_EQ(describe(drawSequence(3, 1, nothingFound)), "open create\n");
}

TEST(ExploreDraw, EndsEarlyWhenNothingCanComeNext)
{
    // Every operation but the first descriptor's create has met its kind: after that
    // create nothing can come.
    const Op create{Verb::Open, Slot::A, Mode::Create};
    Model afterCreate, none;
    afterCreate.apply(create, 0);
    std::set<std::string> found;
    auto add = [&](const Model &m, const Op &op) {
        for (const std::string &kind : m.kindsOf(op)) found.insert(kind);
    };
    for (Slot slot : {Slot::A, Slot::B, Slot::Door})
        for (Verb verb : allVerbs) {
            if (isFault(verb)) continue; // a fault shows nothing of its own
            if (verb != Verb::Open) add(afterCreate, Op{verb, slot, Mode::ReadOnly, 1, 0});
            else
                for (Mode mode : {Mode::ReadOnly, Mode::ReadWrite, Mode::Create}) {
                    add(afterCreate, Op{Verb::Open, slot, mode});
                    if (slot != Slot::A || mode != Mode::Create) add(none, Op{Verb::Open, slot, mode});
                }
        }
    for (const std::string &kind : none.kindsOf(create)) found.erase(kind); // it can come first
    EXPECT_EQ(describe(drawSequence(5, 100, found)), "open create\n");
}

// A fake replay: runs a sequence through the model and fails by `rule`, which sees each
// operation with the model before it; it checks that every sequence it gets can run.
struct FakeReplay {
    // `op` is nullptr for the read-back at the end, after the last operation.
    using Rule = std::function<std::optional<Finding>(const Model &, const Op *, std::size_t)>;
    explicit FakeReplay(Rule r) : rule(std::move(r)) {}

    Rule rule;
    std::size_t replays = 0, longest = 0;
    std::string invalid;

    std::optional<Finding> operator()(const Sequence &ops)
    {
        ++replays;
        longest = std::max(longest, ops.size());
        const std::string why = invalidity(ops);
        if (!why.empty() && invalid.empty()) invalid = why;
        Model model;
        for (std::size_t i = 0; i < ops.size(); ++i) {
            if (std::optional<Finding> f = rule(model, &ops[i], i)) return f;
            model.apply(ops[i], i);
        }
        return rule(model, nullptr, ops.size());
    }
    // A replay that counts from here.
    Replay replay()
    {
        replays = longest = 0;
        invalid.clear();
        return std::ref(*this);
    }
};

// A server whose fstat misses what a ftruncate on the same descriptor did.
std::optional<Finding> staleFstat(const Model &model, const Op *op, std::size_t index)
{
    if (!op || op->verb != Verb::Fstat) return std::nullopt;
    for (const std::string &kind : model.kindsOf(*op))
        if (kind == "fstat-after-ftruncate") return Finding{index, kind, "Fstat after Ftruncate", ""};
    return std::nullopt;
}

// A long drawn sequence that never meets the stale fstat, then the three operations that do.
Sequence longFailing(std::size_t drawn)
{
    Sequence ops;
    for (std::uint64_t seed = 1; ops.size() != drawn || ops.back().verb == Verb::Kill; ++seed)
        ops = drawSequence(seed, drawn, {"fstat-after-ftruncate"});
    Model model;
    for (std::size_t i = 0; i < ops.size(); ++i) model.apply(ops[i], i);
    if (model.isOpen(Slot::A)) ops.push_back(Op{Verb::Close, Slot::A});
    ops.push_back(Op{Verb::Open, Slot::A, Mode::ReadWrite});
    ops.push_back(Op{Verb::Ftruncate, Slot::A, Mode::ReadOnly, 0, 5000});
    ops.push_back(Op{Verb::Fstat, Slot::A});
    // More after the finding, which never ran.
    for (const Op &op : parseSequence("pwrite 100 @ 0\nfsync\nclose\n")) ops.push_back(op);
    return ops;
}

TEST(ExploreShrink, AFailureAfterThousandsOfOperationsShrinksToTheFewThatShowIt)
{
    const Sequence failing = longFailing(2000);
    FakeReplay fake{staleFstat};
    const std::optional<Finding> first = fake(failing);
    ASSERT_TRUE(first);
    ASSERT_GT(first->index, 2000u);

    const Shrunk s = shrink(failing, *first, fake.replay());
    EXPECT_EQ(fake.invalid, "");
    EXPECT_EQ(s.replays, fake.replays);
    EXPECT_LE(s.replays, 300u);
    EXPECT_LE(fake.longest, first->index + 1) << "the operations after the finding are never replayed";
    EXPECT_EQ(s.finding.kind, "fstat-after-ftruncate");
    EXPECT_EQ(s.finding.index + 1, s.ops.size());
    EXPECT_LE(s.ops.size(), 4u) << describe(s.ops);
    EXPECT_EQ(s.ops.back().verb, Verb::Fstat);
    // What it gives fails the same, and no single operation less does.
    EXPECT_EQ(fake(s.ops)->kind, "fstat-after-ftruncate");
    for (std::size_t i = 0; i < s.ops.size(); ++i) {
        Sequence less = s.ops;
        less.erase(less.begin() + static_cast<long>(i));
        if (invalidity(less).empty()) {
            EXPECT_FALSE(fake(less)) << describe(less);
        }
    }
}

TEST(ExploreShrink, AFailureNeedingOperationsFarApartKeepsThemAndWhatTheyNeed)
{
    // The read-back fails when three writes drawn far apart all ran, in order; it is
    // another kind when only two did.
    Sequence failing = drawSequence(4, 2000, nothingFound);
    if (failing.back().verb == Verb::Kill) failing.pop_back();
    Sequence writes;
    for (std::size_t at : {100, 1000, 1900}) {
        while (failing.at(at).verb != Verb::Pwrite) ++at;
        writes.push_back(failing[at]);
    }
    std::size_t replays = 0;
    std::string invalid;
    const Replay replay = [&](const Sequence &ops) -> std::optional<Finding> {
        ++replays;
        if (invalid.empty()) invalid = invalidity(ops);
        std::size_t ran = 0;
        for (const Op &op : ops)
            if (ran < writes.size() && op == writes[ran]) ++ran;
        if (ran < 2) return std::nullopt;
        return Finding{ops.size(), ran == 3 ? "read-back-after-pwrite" : "read-back-after-pwrite-door", "", ""};
    };
    const std::optional<Finding> first = replay(failing);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->kind, "read-back-after-pwrite");
    replays = 0;

    const Shrunk s = shrink(failing, *first, replay);
    EXPECT_EQ(invalid, "");
    EXPECT_EQ(s.replays, replays);
    EXPECT_LE(s.replays, 300u);
    EXPECT_EQ(s.finding.kind, "read-back-after-pwrite");
    Sequence kept;
    for (const Op &op : s.ops)
        if (std::find(writes.begin(), writes.end(), op) != writes.end()) kept.push_back(op);
    EXPECT_EQ(describe(kept), describe(writes));
    EXPECT_LE(s.ops.size(), 8u) << describe(s.ops); // the writes, the create and the opens they need
}

TEST(ExploreShrink, KeepsOnlyCandidatesThatGiveTheSameFinding)
{
    // The stale fstat shows otherwise unless bytes 3 to 9 were written: as another kind, or
    // as the same kind having seen something else, which is another finding all the same.
    const struct {
        const char *what;
        void (*otherwise)(Finding &);
    } ways[] = {
        {"another kind", [](Finding &f) { f.kind = "fstat-after-ftruncate-elsewhere"; }},
        {"not an earlier size", [](Finding &f) { f.stale = false; }},
        {"another error", [](Finding &f) { f.error = "Input/output error"; }},
        {"the file gone", [](Finding &f) { f.gone = true; }},
    };
    for (const auto &way : ways) {
        std::size_t others = 0;
        FakeReplay fake{[&](const Model &model, const Op *op, std::size_t index) {
            std::optional<Finding> f = staleFstat(model, op, index);
            if (f) f->stale = true;
            if (f && (model.size() < 10 || model.bytes()[3] == '\0' || model.bytes()[9] == '\0')) {
                way.otherwise(*f);
                ++others;
            }
            return f;
        }};
        const Sequence failing = parseSequence("open create\n"
                                               "pwrite 7 @ 3\n"
                                               "fsync\n"
                                               "ftruncate 20\n"
                                               "pread 4 @ 0\n"
                                               "fstat\n"
                                               "fstat\n");
        const std::optional<Finding> first = fake(failing);
        ASSERT_TRUE(first);
        ASSERT_EQ(first->kind, "fstat-after-ftruncate");

        const Shrunk s = shrink(failing, *first, fake.replay());
        EXPECT_EQ(s.finding.kind, "fstat-after-ftruncate") << way.what;
        EXPECT_TRUE(s.finding.stale && !s.finding.gone && s.finding.error.empty()) << way.what;
        EXPECT_EQ(describe(s.ops), "open create\npwrite 7 @ 3\nftruncate 20\nfstat -> size\n") << way.what;
        EXPECT_GT(others, 0u) << way.what << ": a candidate without the write was tried, and not kept";
        EXPECT_EQ(fake.invalid, "");
    }
}

// A finding at the end, of the read-back after the last operation or of what a kill left,
// keeps the end.
TEST(ExploreShrink, FindingsAtTheEndKeepTheirEnd)
{
    // The file reads back wrong when it ends in the zeros that extending it left.
    const auto zerosAtTheEnd = [](const Model &m) { return m.size() > 0 && m.bytes().back() == '\0'; };
    struct Case {
        const char *kind;
        bool killed;
    } cases[] = {{"read-back-after-ftruncate", false}, {killedKind, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        FakeReplay fake{[&](const Model &model, const Op *op, std::size_t index) -> std::optional<Finding> {
            const bool end = c.killed ? op && op->verb == Verb::Kill : !op;
            if (!end || !zerosAtTheEnd(model)) return std::nullopt;
            return Finding{index, c.kind, "", ""};
        }};
        // A drawn sequence that ends so (in a kill or not).
        Sequence failing;
        std::optional<Finding> first;
        for (std::uint64_t seed = 1; seed < 2000 && !first; ++seed) {
            failing = drawSequence(seed, 200, nothingFound);
            if ((failing.back().verb == Verb::Kill) == c.killed) first = fake(failing);
        }
        ASSERT_TRUE(first);
        ASSERT_EQ(first->index, failing.size() - (c.killed ? 1 : 0));

        const Shrunk s = shrink(failing, *first, fake.replay());
        EXPECT_EQ(fake.invalid, "");
        EXPECT_EQ(s.finding.kind, c.kind);
        EXPECT_EQ(s.replays, fake.replays);
        EXPECT_LE(s.ops.size(), c.killed ? 4u : 3u) << describe(s.ops);
        EXPECT_EQ(s.finding.index, s.ops.size() - (c.killed ? 1 : 0));
        EXPECT_EQ(s.ops.back().verb == Verb::Kill, c.killed);
    }
}

TEST(ExploreShrink, StopsAtItsBudgetWithTheShortestSoFar)
{
    const Sequence failing = longFailing(2000);
    FakeReplay fake{staleFstat};
    const Finding first = *fake(failing);
    for (std::size_t budget : {0u, 1u, 10u}) {
        const Shrunk s = shrink(failing, first, fake.replay(), budget);
        EXPECT_EQ(s.replays, budget);
        EXPECT_EQ(fake.replays, budget);
        EXPECT_EQ(fake(s.ops)->kind, "fstat-after-ftruncate");
        EXPECT_LE(s.ops.size(), first.index + 1);
    }
}

// ---- a reproducer read back -----------------------------------------------------------------

// Why readReproducer refuses the file, or "" with the kind it names.
std::string readingOf(const std::string &path, std::string &kind, Sequence &ops)
{
    try {
        ops = readReproducer(path, kind);
        return "";
    } catch (const std::runtime_error &e) {
        return e.what();
    }
}

// Only a regular file of a reproducer's size is read: a device, a pipe, a folder or a huge
// file is refused at once, never read into memory or waited on.
TEST(ReadReproducer, ReadsOnlyASmallRegularFileAndNeverWaits)
{
    TempDir dir("kest-reproducer");
    const std::string fifo = dir.path() + "/pipe.kest", huge = dir.path() + "/huge.kest",
                      wide = dir.path() + "/wide.kest";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(huge) << std::string(maxReproducerBytes, '#') << "\nopen create\n";
    std::ofstream(wide) << "open create\n# " << std::string(maxReproducerLineBytes, 'x') << "\n";
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"/dev/zero", "the reproducer /dev/zero is not a regular file (a pipe or a device)"},
        {fifo, "the reproducer " + fifo + " is not a regular file (a pipe or a device)"},
        {dir.path(), "the reproducer " + dir.path() + " is a directory"},
        {huge, "the reproducer " + huge + " is larger than 1048576 bytes, more than a reproducer holds"},
        {wide, wide + ":2: the line is longer than 65536 bytes"},
        {dir.path() + "/none.kest", "cannot read the reproducer " + dir.path() + "/none.kest: No such file"},
    };
    for (const auto &[path, says] : refused) {
        std::string kind;
        Sequence ops;
        const std::string why = readingOf(path, kind, ops);
        EXPECT_EQ(why.rfind(says, 0), 0u) << path << ": " << why;
    }
}

// A reproducer saved with CRLF line ends names the same kind, and holds the same
// operations.
TEST(ReadReproducer, TakesTheKindOfAFileWithCrlfLineEnds)
{
    TempDir dir("kest-reproducer");
    const std::string file = dir.path() + "/crlf.kest";
    std::ofstream(file) << "# kest explore reproducer\r\n# finding: fstat-after-ftruncate\r\n"
                           "open create\r\nftruncate 1753\r\nfstat -> size\r\n";
    std::string kind;
    Sequence ops;
    ASSERT_EQ(readingOf(file, kind, ops), "");
    EXPECT_EQ(kind, "fstat-after-ftruncate");
    EXPECT_EQ(describe(ops), "open create\nftruncate 1753\nfstat -> size\n");
}

// What kest says of a reproducer quotes its words and its path escaped: no control byte of
// the file reaches the terminal, and a NUL does not cut the message short.
TEST(ReadReproducer, QuotesWhatTheFileHoldsEscaped)
{
    TempDir dir("kest-reproducer");
    const std::string file = dir.path() + "/bad.kest";
    const struct {
        std::string text, says;
    } bad[] = {
        {"open create\n\x1b[2J\x1b[31mfrob\n", "bad.kest, line 2: no operation named '\\x1B[2J\\x1B[31mfrob'"},
        {std::string("open create\nfr\0ob\n", 18), "bad.kest, line 2: no operation named 'fr\\x00ob'"},
        {"open create\n\xff\xfe\n", "bad.kest, line 2: no operation named '\\xFF\\xFE'"},
    };
    for (const auto &b : bad) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << b.text;
        std::string kind;
        Sequence ops;
        const std::string why = readingOf(file, kind, ops);
        EXPECT_NE(why.find(b.says), std::string::npos) << why;
        EXPECT_EQ(why.find('\x1b'), std::string::npos) << why;
    }
    const std::string escaped = dir.path() + "/\x1b]0;title\x07.kest";
    std::string kind;
    Sequence ops;
    const std::string why = readingOf(escaped, kind, ops);
    EXPECT_NE(why.find("/\\x1B]0;title\\x07.kest"), std::string::npos) << why;
    EXPECT_EQ(why.find('\x1b'), std::string::npos) << why;
}

// The matrix of several targets: a kind found on one passed on another only where an
// operation that could show it ran there; elsewhere its cell stays empty (not reached).
TEST(ExploreMatrix, AKindPassesOnlyWhereItWasReached)
{
    auto target = [](const std::string &name, std::vector<std::string> found, std::vector<std::string> reached) {
        TargetResult t;
        t.name = name;
        CaseResult explored;
        explored.name = "explored";
        explored.verdict = Verdict::Pass;
        t.cases.push_back(explored);
        for (const std::string &kind : found) {
            CaseResult c;
            c.name = kind;
            c.verdict = Verdict::Fail;
            t.cases.push_back(c);
        }
        t.explored = TargetResult::Explored{1, 10, 1, 0, 0, std::move(reached), 0, 0, 0, {}};
        return t;
    };
    std::vector<TargetResult> run = {
        target("plain", {"fstat-after-ftruncate"}, {"fstat-after-ftruncate", "refused-open-create"}),
        // The cache refused the create: nothing after it ran.
        target("xcache", {"refused-open-create"}, {}),
        target("posc", {}, {"fstat-after-ftruncate", "refused-open-create"}),
    };
    completeMatrix(run);
    auto verdict = [&](std::size_t target, const std::string &kind) -> std::string {
        for (const CaseResult &c : run[target].cases)
            if (c.name == kind) return verdictName(c.verdict);
        return "-";
    };
    EXPECT_EQ(verdict(0, "fstat-after-ftruncate"), "FAIL");
    EXPECT_EQ(verdict(0, "refused-open-create"), "PASS") << "the create ran there, and held";
    EXPECT_EQ(verdict(1, "fstat-after-ftruncate"), "-") << "not reached";
    EXPECT_EQ(verdict(1, "refused-open-create"), "FAIL");
    EXPECT_EQ(verdict(2, "fstat-after-ftruncate"), "PASS");
    EXPECT_EQ(verdict(1, "explored"), "PASS");
}

} // namespace
} // namespace kest::explore
