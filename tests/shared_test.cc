// The rounds on files that the clients of kest explore --clients N share, with no server:
// each client a fake that makes its steps on one file in memory, healthy or with one
// planted fault. The oracle as a table of interleavings, those the rules allow and those
// they forbid; the rounds drawn, their text, and the shrinking of a finding.
#include "explore/shared.hh"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <set>

namespace kest::explore {
namespace {

using namespace kestexplore;

// What the shared file in memory does wrong, if anything.
enum class Fault {
    None,
    Stale,      // a client reads the file as it was at its own first open (a cache never refreshed)
    LostWrite,  // client 1's writes are lost when it closes
    Undead,     // a remove succeeds and the file stays
    Locking,    // an open is refused beside a descriptor open for writing, and a write open beside any
};

// The file and the clients' descriptors on it.
struct SharedFile {
    Fault fault = Fault::None;
    // Clears on a remove while bytes stays as it was; an open with Mode::Create sets it again and
    // empties bytes.
    bool exists = false;
    std::string bytes;
    // Filled whatever the fault, read under Stale alone.
    std::map<std::size_t, std::string> firstSeen;  // each client's view at its first open
    // Keyed by client and slot, so one client can hold its plain descriptor and its b: one at the
    // same time.
    std::map<std::pair<std::size_t, Slot>, bool> open; // writer or not
    // Taken anew at each open for writing by client 1, whichever slot it uses.
    std::string lost;                               // client 1's file before its writes
};

// The clients of a round hold a reference to the same SharedFile, so a step by one is what the
// next step by another finds. Planted faults live in that struct and not in the client, which
// keeps nothing but its number.
class FakeClient : public StepRunner {
public:
    FakeClient(SharedFile &file, std::size_t client) : f_(file), k_(client) {}

    // Acts out one step on the shared file and reports it as a real runner would: a result, an
    // errno on failure, digests for a read. The meaning of number depends on the verb: a write
    // passes it to fill to make the bytes, a read takes it as the width of the stretches it
    // digests, so it must not be 0 there.
    StepSeen step(const std::string &line, std::uint64_t number, const std::string &, const std::string &,
                  const std::atomic<bool> &) override
    {
        StepSeen seen;
        // Returns the same seen it fills in, so a failing case can report and leave in one
        // statement.
        auto fail = [&](int e) {
            seen.result = -1;
            seen.error = e;
            return seen;
        };
        // Handled ahead of parseOp because a remove is no Op: Step carries it as a flag of its own
        // beside op.
        if (line == "remove") {
            if (!f_.exists) return fail(ENOENT);
            // Under Undead the step still reports success, and a later stat or open then finds the
            // file.
            if (f_.fault != Fault::Undead) f_.exists = false;
            return seen;
        }
        std::string why;
        // The line must be one parseOp accepts, as the result is dereferenced at once.
        const Op op = *parseOp(line, why);
        const auto key = std::make_pair(k_, op.slot);
        switch (op.verb) {
        case Verb::Open: {
            if (!f_.exists && op.mode != Mode::Create) return fail(ENOENT);
            const bool writer = op.mode != Mode::ReadOnly;
            // Refuses before anything is changed, so a refused open neither truncates the file nor
            // enters the map. The new open fails if either side writes: a reader beside a reader
            // passes, a reader beside a writer or a writer beside a reader gets EDEADLK. The
            // client's own other slot counts too.
            if (f_.fault == Fault::Locking)
                for (const auto &[other, w] : f_.open)
                    if (w || writer) return fail(EDEADLK);
            if (op.mode == Mode::Create) {
                f_.exists = true;
                f_.bytes.clear();
            }
            // Comes after the truncation, so a client whose first open creates the file has an
            // empty view. Later opens leave the view alone, which is what makes it stale.
            if (!f_.firstSeen.count(k_)) f_.firstSeen[k_] = f_.bytes;
            // Must also follow the truncation: an open that creates the file leaves lost empty,
            // and the close then has nothing to put back.
            if (writer && k_ == 1) f_.lost = f_.bytes;
            f_.open[key] = writer;
            return seen;
        }
        case Verb::Close:
            // Puts the whole file back, so bytes other clients wrote since client 1's open go as
            // well. A close of a read-only descriptor restores nothing, and the flag has to be
            // read before the erase below drops it.
            if (f_.fault == Fault::LostWrite && k_ == 1 && f_.open[key] && !f_.lost.empty()) f_.bytes = f_.lost;
            f_.open.erase(key);
            return seen;
        case Verb::Ftruncate: f_.bytes.resize(op.offset, '\0'); return seen;
        case Verb::Pwrite:
            // Grows the file but never shrinks it; a gap before the offset reads as zeros. Writing
            // 100 bytes at 200 into a 100-byte file makes it 300 long, with zeros from 100 to 199.
            if (f_.bytes.size() < op.offset + op.length) f_.bytes.resize(op.offset + op.length, '\0');
            fill(number, op.offset, &f_.bytes[op.offset], op.length);
            seen.result = static_cast<long long>(op.length);
            return seen;
        case Verb::Pread: {
            const std::string &view = f_.fault == Fault::Stale ? f_.firstSeen[k_] : f_.bytes;
            // Offset and length are clamped to the file's current size, even for a stale view, so
            // a stale client gets the right count with old bytes. If the file has 100 bytes and
            // the view none, it reads 100 zeros.
            const std::uint64_t from = std::min<std::uint64_t>(op.offset, f_.bytes.size());
            const std::uint64_t n = std::min<std::uint64_t>(op.length, f_.bytes.size() - from);
            // The start is clamped again to the view, which may be shorter than the file: substr
            // throws when its position lies past the end.
            std::string got = view.substr(std::min<std::uint64_t>(from, view.size()), n);
            got.resize(n, '\0');
            // One digest for each stretch the read touches, cut at multiples of number in the
            // file, not in the read. With number 4096, a read of 5000 bytes from offset 100 ends
            // its first stretch at 3996 and its second at 5000, giving two digests.
            for (std::uint64_t at = 0; at < n;) {
                const std::uint64_t end = std::min<std::uint64_t>(n, ((from + at) / number + 1) * number - from);
                seen.digests.push_back(digest(got.data() + at, end - at));
                at = end;
            }
            seen.result = static_cast<long long>(n);
            return seen;
        }
        // Takes the size from the file itself, so Stale does not show here or in Stat.
        case Verb::Fstat: seen.result = static_cast<long long>(f_.bytes.size()); return seen;
        case Verb::Stat:
            if (!f_.exists) return fail(ENOENT);
            seen.result = static_cast<long long>(f_.bytes.size());
            return seen;
        // Other verbs change nothing and count as done.
        default: return seen;
        }
    }

private:
    SharedFile &f_;
    // Counts from 1, as the clients in a round's text do.
    const std::size_t k_;
};

// Runs `text` (a round as a reproducer holds it) on a fresh file with `fault`.
RoundRun runOnFake(const std::string &text, Fault fault)
{
    // Throws std::invalid_argument when the text is no valid round.
    const Round round = parseRound(text);
    SharedFile file;
    file.fault = fault;
    // Owns the fakes while steppers holds bare pointers to them, so it has to live until runRound
    // returns. Client k sits at index k - 1 in both.
    std::vector<std::unique_ptr<FakeClient>> clients;
    std::vector<StepRunner *> steppers;
    for (std::size_t k = 1; k <= round.clients; ++k) {
        clients.push_back(std::make_unique<FakeClient>(file, k));
        steppers.push_back(clients.back().get());
    }
    // Stays false, so nothing cuts the round short.
    const std::atomic<bool> stop{false};
    return runRound(round, steppers, "root://fake//shared", stop);
}

// Each client's part follows the one before: client 1 has [0, 4096), client 2 starts at 4096.
const char *const header = "shared 2 clients, 4096 bytes each\n";

// Client 1 writes its part and closes; then client 2 opens and reads it.
const char *const writeThenRead = "client 1: open rw\n"
                                  "client 1: pwrite 100 @ 0\n"
                                  "client 1: close\n"
                                  "client 2: b: open ro\n"
                                  "client 2: b: pread 4096 @ 0\n"
                                  "client 2: b: close\n";

TEST(SharedOracle, AllowsWhatTheRulesAllowAndFindsWhatTheyForbid)
{
    // Several rows repeat a fault under which another row is a finding, to show that the order of
    // opens and closes decides. Under Stale, client 2 opens and closes once before the write so
    // that its view predates it; without that, its first open would come after the close and see
    // the new bytes.
    const struct {
        const char *what;
        std::string steps;
        Fault fault;
        std::string kind; // "" when nothing may be found
    } rows[] = {
        {"a read after the writer's close sees its bytes", writeThenRead, Fault::None, ""},
        {"a client that reads an old copy after another's close breaks close-to-open",
         "client 2: b: open ro\nclient 2: b: close\n" + std::string(writeThenRead), Fault::Stale,
         "shared-pread-after-close"},
        {"a reader that opened while the writer was still open may see either",
         "client 1: open rw\nclient 1: pwrite 100 @ 0\nclient 2: b: open ro\nclient 1: pwrite 100 @ 200\n"
         "client 1: close\nclient 2: b: pread 4096 @ 0\nclient 2: b: close\n",
         Fault::Stale, ""},
        {"a writer that opened again after the reader opened makes the part open to either",
         "client 1: open rw\nclient 1: close\nclient 2: b: open ro\nclient 1: open rw\nclient 1: pwrite 100 @ 0\n"
         "client 1: close\nclient 2: b: pread 4096 @ 0\nclient 2: b: close\n",
         Fault::Stale, ""},
        {"a client's view of its own part is its own files' business",
         "client 1: b: open ro\nclient 1: b: close\nclient 1: open rw\nclient 1: pwrite 100 @ 0\nclient 1: close\n"
         "client 1: b: open ro\nclient 1: b: pread 4096 @ 0\nclient 1: b: close\n",
         Fault::Stale, ""},
        {"the file read back once every close returned holds what each left",
         "client 1: open rw\nclient 1: pwrite 100 @ 0\nclient 1: close\nclient 2: b: open ro\n"
         "client 2: b: pread 8192 @ 0\nclient 2: b: close\n",
         Fault::LostWrite, "shared-read-back-after-close"},
        {"a removed file is gone for the others", "client 1: remove\nclient 2: stat\nclient 2: b: open ro\n",
         Fault::None, ""},
        {"a stat that finds a removed file", "client 1: remove\nclient 2: stat\n", Fault::Undead,
         "shared-stat-after-remove"},
        {"an open that opens a removed file", "client 1: remove\nclient 2: b: open ro\n", Fault::Undead,
         "shared-open-after-remove"},
        {"a write open refused beside a reader",
         "client 2: b: open ro\nclient 1: open rw\nclient 1: close\nclient 2: b: close\n", Fault::Locking,
         "shared-refused-open-read-write"},
        {"readers side by side beside no writer", "client 2: b: open ro\nclient 1: b: open ro\n", Fault::Locking, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const RoundRun r = runOnFake(header + row.steps, row.fault);
        // A fault of the run is apart from a finding, and no row may have one, not even a row that
        // expects a finding.
        EXPECT_TRUE(r.fault.empty()) << r.fault;
        if (row.kind.empty()) {
            // The message dereferences the finding, which is sound because it is built only when
            // the expectation fails, that is, when there is one.
            EXPECT_FALSE(r.finding) << r.finding->kind << ": " << r.finding->detail;
            continue;
        }
        ASSERT_TRUE(r.finding);
        EXPECT_EQ(r.finding->kind, row.kind) << r.finding->detail;
    }
}

TEST(SharedOracle, AFindingSaysWhoseStepSawWhatAndWhoseCloseLeftIt)
{
    const RoundRun r = runOnFake(header + std::string("client 2: b: open ro\nclient 2: b: close\n") + writeThenRead,
                                 Fault::Stale);
    ASSERT_TRUE(r.finding);
    EXPECT_EQ(r.finding->detail, "client 2's b: pread 4096 @ 0 read other bytes in client 1's part [0, 4096) than what "
                                 "client 1's close left there; POSIX has an open after a close see what it left");
    // Ends at the refused open, without closes, so the finding has to come from that step.
    const RoundRun refused =
        runOnFake(header + std::string("client 2: b: open ro\nclient 1: open rw\n"), Fault::Locking);
    ASSERT_TRUE(refused.finding);
    EXPECT_EQ(refused.finding->detail, "client 1's open rw was refused while the file was open by client 2 for "
                                       "reading: Resource deadlock avoided");
    EXPECT_EQ(refused.finding->error, "Resource deadlock avoided");
}

// Drawn rounds can come as they stand, are the same for the same seed, read back from
// their text as they were, and keep clear of an open the service refuses beside another.
TEST(SharedRounds, AreValidReproducibleAndKeepClearOfRefusedOpens)
{
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Goes round from 2 to 5 clients: seed 3 gives 5, seed 4 gives 2 again.
        const std::size_t clients = 2 + seed % 4;
        const Round r = drawRound(seed, clients, {});
        ASSERT_TRUE(validRound(r)) << describe(r);
        EXPECT_EQ(describe(drawRound(seed, clients, {})), describe(r));
        EXPECT_EQ(describe(parseRound(describe(r))), describe(r));
        EXPECT_LE(r.size(), 16ull << 20);
        std::set<std::size_t> named;
        for (const Step &s : r.steps) named.insert(s.client);
        EXPECT_GE(named.size(), 2u) << "every round reads one client's part through another";
        // The same seed drawn again, now told of two kinds of refused open; the loop below replays
        // its opens and closes to check that none would be refused.
        const Round locked = drawRound(seed, clients, {"refused-open-beside-writer", "refused-open-beside-reader"});
        std::map<std::pair<std::size_t, Slot>, bool> open;
        for (const Step &s : locked.steps) {
            if (s.remove || (s.op.verb != Verb::Open && s.op.verb != Verb::Close)) continue;
            if (s.op.verb == Verb::Close) {
                open.erase({s.client, s.op.slot});
                continue;
            }
            // The same condition as the Locking fault: no open beside a writer, and no open for
            // writing beside anything.
            for (const auto &[key, writer] : open)
                EXPECT_FALSE(writer || s.op.mode != Mode::ReadOnly) << describe(s) << " beside client " << key.first;
            // Recorded after the check, or the open would be compared with itself.
            open[{s.client, s.op.slot}] = s.op.mode != Mode::ReadOnly;
        }
    }
}

TEST(SharedRounds, TextThatIsNoRoundIsRefusedNamingItsLine)
{
    const struct {
        std::string text, says;
    } refused[] = {
        {"client 1: open rw\n", "line 1 is not \"shared N clients, N bytes each\""},
        {"shared 1 clients, 4096 bytes each\n", "line 1 is not \"shared N clients, N bytes each\""},
        {std::string(header) + "client 1 open rw\n", "line 2 is not \"client K: STEP\""},
        {std::string(header) + "client 3: stat\n", "step 1 (client 3: stat -> size) cannot come there"},
        {std::string(header) + "client 1: pwrite 10 @ 4096\n", "step 1 (client 1: pwrite 10 @ 4096) cannot come there"},
        {std::string(header) + "client 1: open ro\nclient 1: pwrite 10 @ 0\n",
         "step 2 (client 1: pwrite 10 @ 0) cannot come there"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.text);
        try {
            parseRound(r.text);
            // Reached only when parseRound returned without throwing.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &e) {
            // rfind from position 0 matches at the start alone, so the message must begin with
            // says and may go on after it.
            EXPECT_EQ(std::string(e.what()).rfind(r.says, 0), 0u) << e.what();
        }
    }
}

// A finding of three clients' round shrinks to the two it needs, and to the steps that show
// it: fewer clients first, then steps.
TEST(SharedRounds, AFindingShrinksToTheClientsAndStepsItNeeds)
{
    // Clients 2 and 3 both open before client 1 writes, so each holds an old view and either can
    // show the fault together with client 1.
    const std::string text = "shared 3 clients, 4096 bytes each\n"
                             "client 2: b: open ro\n"
                             "client 3: open rw\n"
                             "client 3: pwrite 10 @ 8192\n"
                             "client 2: b: close\n"
                             "client 1: open rw\n"
                             "client 1: pwrite 100 @ 0\n"
                             "client 3: close\n"
                             "client 1: close\n"
                             "client 3: b: open ro\n"
                             "client 3: b: pread 100 @ 0\n"
                             "client 2: b: open ro\n"
                             "client 2: b: pread 4096 @ 0\n";
    const RoundRun first = runOnFake(text, Fault::Stale);
    ASSERT_TRUE(first.finding);
    // Each candidate goes through its text and a fresh file, so no state carries over from one try
    // to the next.
    const ShrunkRound s = shrinkRound(parseRound(text), *first.finding,
                                      [](const Round &r) { return runOnFake(describe(r), Fault::Stale).finding; }, 300);
    EXPECT_EQ(s.finding.kind, "shared-pread-after-close");
    std::set<std::size_t> named;
    for (const Step &step : s.round.steps) named.insert(step.client);
    // Says how many clients are left, not which, since client 1 may be paired with either reader.
    EXPECT_EQ(named.size(), 2u) << describe(s.round);
    // Six can do: client 3 opens rw, client 1 opens, writes and closes, client 3 opens b: and
    // reads. Its two slots spare it a close in between.
    EXPECT_LE(s.round.steps.size(), 6u) << describe(s.round);
    EXPECT_TRUE(validRound(s.round));
}

} // namespace
} // namespace kest::explore
