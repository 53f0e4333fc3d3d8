// What the model allows after a fault (kestexplore/model.hh), as a table of sequences with
// what each call returned and what the read-back found; the fault operations' text form.
#include "kestexplore/kinds.hh"
#include "kestexplore/model.hh"

#include <gtest/gtest.h>

#include <cerrno>

namespace kest::kestexplore {
namespace {

// One call of a row: its line, and how it ended (0: as the model expects; else its errno).
struct Call {
    // One operation in the text form parseOp reads, such as "pwrite 8192 @ 0"; a leading "b:"
    // names another descriptor.
    const char *line;
    int error = 0;
    // The cut close row gives -ECONNRESET here beside ECONNRESET in error, and that pair is what
    // its finding odd-return-close-with-cut-at-close rests on.
    long long returned = 0; // a failed call's return value, when other than -1
};

// A sequence played against a fresh model. The members are filled by position, and a call written
// as its line alone counts as one that succeeded.
struct Row {
    const char *name;
    std::vector<Call> calls;
    // What the read-back finds, from the bytes the successful calls wrote: "whole", "gone",
    // "short" (the last write's last 4 KiB missing), "failed-too" (a failed write's bytes too).
    const char *readBack;
    // The first finding decides. The row of the refused pwrite ends at that call, so its read-back
    // is never looked at.
    const char *kind; // "" for no finding
};

// Plays the calls in order, making up for each the answer a server would have given, and returns
// the kind of the first finding. Only when every call passes is the read-back built and checked,
// and "" means that passed too.
std::string runRow(const Row &row)
{
    Model m;
    Finding f;
    std::uint64_t failedOrdinal = 0, ordinal = 0;
    Op failed;
    for (std::size_t i = 0; i < row.calls.size(); ++i) {
        std::string why;
        // Each line of the table must parse: the result is dereferenced untested and the reason in
        // why is dropped.
        const Op op = *parseOp(row.calls[i].line, why);
        // The skip comes before the write counter, so a write left out takes no ordinal. In the
        // row of the failed "b: open rw", the "b: pwrite 10 @ 0" after it goes this way.
        if (!m.allows(op)) continue; // after a failed call, what needed it is left out
        Seen seen;
        seen.error = row.calls[i].error;
        seen.returned = row.calls[i].returned;
        if (op.verb == Verb::Pwrite) {
            // Writes are numbered from 1, failed ones included, and a later failure replaces an
            // earlier one. With a good write and then a failed one, failedOrdinal is 2.
            ++ordinal;
            if (seen.error) failedOrdinal = ordinal, failed = op;
        }
        // The bytes come from the model as it stands before this call. substr clips at the end, so
        // 8192 asked of a 4096-byte file yields 4096, and the test on the offset keeps substr from
        // throwing on a read past the end.
        if (!seen.error && op.verb == Verb::Pread && op.offset < m.size()) {
            seen.bytes = m.bytes().substr(op.offset, op.length);
            seen.value = seen.bytes.size();
        } else if (!seen.error) {
            // A write is taken whole and fstat tells the model's size. Other calls return 0, as
            // does a read that starts at or past the end.
            seen.value = op.verb == Verb::Pwrite ? op.length : op.verb == Verb::Fstat ? m.size() : 0;
        }
        // allows and check are the only calls here that are given the operation, so they also
        // carry the model forward, and the size and bytes used for the next answer depend on
        // calling them in order.
        if (!m.check(op, i, seen, f)) return f.kind;
    }
    // "whole" and "gone" leave these bytes as they are; "gone" differs only in the flag passed to
    // checkReadBack.
    std::string content = m.bytes();
    const std::string readBack = row.readBack;
    // A "short" row must leave the model at least 4096 bytes, or the unsigned subtraction wraps
    // and resize throws. Two writes of 8192 make 16384, cut here to 12288.
    if (readBack == "short") content.resize(content.size() - 4096);
    if (readBack == "failed-too") {
        // Grows the content to the end of the failed write and never shrinks it, which must come
        // before fill writes there. With 8192 bytes held and a failed "pwrite 8192 @ 8192", it
        // becomes 16384, and fill then covers the second half.
        content.resize(std::max<std::uint64_t>(content.size(), failed.offset + failed.length), '\0');
        fill(failedOrdinal, failed.offset, &content[failed.offset], failed.length);
    }
    // The read-back is given the index just past the last call, as if it were one more step of the
    // row.
    if (!m.checkReadBack(false, readBack != "gone", content, row.calls.size(), f)) return f.kind;
    return "";
}

// Rows come mostly in pairs that share a sequence or differ in one step, so a change in the
// model's rules shows which side of the line moved.
TEST(FaultModel, WhatACallAcknowledgedHoldsOrACallFails)
{
    // The errno for calls that fail because of a kill. One row also gives it to an fstat after the
    // restart: the close that then succeeds vouches for the data again, so a missing file is a
    // finding, named after the kill and not the later restart.
    const int lost = ECONNREFUSED;
    const std::vector<Row> rows = {
        {"a failed call after a kill is allowed",
         {{"open create"}, {"pwrite 8192 @ 0"}, {"server kill"}, {"pwrite 8192 @ 8192", lost}, {"close", lost}},
         "whole", ""},
        {"without a fault a failed call is a refusal", {{"open create"}, {"pwrite 8192 @ 0", ENOSPC}}, "whole",
         "refused-pwrite"},
        {"a full disk that took a write whole and lost part of it",
         {{"open create"}, {"pwrite 8192 @ 0"}, {"disk free 4096"}, {"pwrite 8192 @ 8192"}, {"fsync"}, {"close"}},
         "short", "read-back-after-pwrite-with-disk-full"},
        {"a loss the client was told of by an error",
         {{"open create"}, {"pwrite 8192 @ 0"}, {"disk free 4096"}, {"pwrite 8192 @ 8192"}, {"fsync", ENOSPC}},
         "short", ""},
        {"a close that succeeds after the error acknowledges again",
         {{"open create"}, {"pwrite 8192 @ 0"}, {"server kill"}, {"server restart"}, {"fstat", lost}, {"close"}},
         "gone", "read-back-after-pwrite-with-server-kill"},
        {"a failed write that landed all the same",
         {{"open create"}, {"pwrite 8192 @ 0"}, {"server pause 8"}, {"pwrite 8192 @ 8192", ETIMEDOUT}, {"close"}},
         "failed-too", "read-back-after-failed-pwrite-with-server-pause"},
        {"a failed write that did not land",
         {{"open create"}, {"pwrite 8192 @ 0"}, {"server pause 8"}, {"pwrite 8192 @ 8192", ETIMEDOUT}, {"close"}},
         "whole", ""},
        {"a failed open leaves out what needed its descriptor",
         {{"open create"}, {"close"}, {"server kill"}, {"b: open rw", lost}, {"b: pwrite 10 @ 0"}, {"server restart"}},
         "whole", ""},
        {"a read through a descriptor the rollback crossed, as if nothing happened",
         {{"open create"}, {"pwrite 8192 @ 0"}, {"fsync"}, {"rollback 0"}, {"pread 8192 @ 0"}}, "whole",
         "pread-after-rollback"},
        {"a descriptor the rollback crossed that fails, then a fresh open of the rolled-back file",
         {{"open create"}, {"pwrite 8192 @ 0"}, {"rollback 4096"}, {"pwrite 10 @ 0", ESTALE}, {"close"}, {"open ro"},
          {"pread 8192 @ 0"}},
         "whole", ""},
        {"once a call through the crossed descriptor failed, the client knows",
         {{"open create"}, {"pwrite 8192 @ 0"}, {"rollback 4096"}, {"pread 10 @ 0", ESTALE}, {"pread 4096 @ 0"}},
         "whole", ""},
        {"the rolled-back file is what the read-back must find",
         {{"open create"}, {"pwrite 8192 @ 0"}, {"close"}, {"rollback 4096"}}, "whole", ""},
        {"less than the rolled-back file is a finding",
         {{"open create"}, {"pwrite 8192 @ 0"}, {"close"}, {"rollback 4096"}}, "short", "read-back-after-pwrite-with-rollback"},
        {"the rewritten file is what a fresh read and the read-back must find",
         {{"open create"}, {"pwrite 8192 @ 0"}, {"close"}, {"rewrite 4096 @ 2048"}, {"open ro"}, {"pread 8192 @ 0"},
          {"close"}}, "whole", ""},
        {"a read that goes on through a descriptor the rewrite crossed is a finding",
         {{"open create"}, {"pwrite 8192 @ 0"}, {"rewrite 4096 @ 0"}, {"pread 8192 @ 0"}}, "whole",
         "pread-after-rewrite"},
        {"less than the rewritten file is a finding named after the rewrite",
         {{"open create"}, {"pwrite 4096 @ 0"}, {"close"}, {"rewrite 8192 @ 0"}}, "short",
         "read-back-after-rewrite-with-rewrite"},
        {"a write whose answer was lost, sent again, is whole",
         {{"open create"}, {"pwrite 8192 @ 0"}, {"cut at write"}, {"pwrite 8192 @ 8192"}, {"close"}}, "whole", ""},
        {"a close that fails with a negative errno in place of -1 is a finding",
         {{"open create"}, {"pwrite 8192 @ 0"}, {"cut at close"}, {"close", ECONNRESET, -ECONNRESET}}, "whole",
         "odd-return-close-with-cut-at-close"},
        {"a write that failed as its answer was held back must not land",
         {{"open create"}, {"pwrite 8192 @ 0"}, {"stall at write 14"}, {"pwrite 4096 @ 8192", ESTALE}, {"close"}},
         "failed-too", "read-back-after-failed-pwrite-with-stall-at-write"},
    };
    for (const Row &row : rows) EXPECT_EQ(runRow(row), row.kind) << row.name;
}

// Parsing and describing must be inverse for valid faults, and a refused line must give its exact
// message.
TEST(FaultModel, FaultsReadAndWriteAsTheyAreWrittenAndNameTheirKinds)
{
    // Only the spelling describe prints can stand here, since the text is compared whole. "cut at
    // write" appears with and without its byte count because both forms are valid.
    for (const char *line : {"server kill", "server restart", "server pause 3", "origin kill", "disk free 4096",
                             "rollback 65536", "rewrite 4096 @ 0", "cut at write", "cut at write 4096", "cut at close", "stall at sync 12"}) {
        std::string why;
        const std::optional<Op> op = parseOp(line, why);
        // Must stop the test on failure, because op is dereferenced right after.
        ASSERT_TRUE(op) << line << ": " << why;
        EXPECT_TRUE(isFault(op->verb)) << line;
        EXPECT_EQ(describe(*op), line);
    }
    // The refusals sit at the edges of the grammar: 0 is just under the range of 1 to 60 seconds,
    // a byte count goes with write alone, and the request is called sync, not fsync.
    const std::vector<std::pair<const char *, const char *>> bad = {
        {"server stop", "server takes kill, restart or pause SECONDS (1 to 60)"},
        {"server pause 0", "server takes kill, restart or pause SECONDS (1 to 60)"},
        {"disk 4096", "disk takes free BYTES"},
        {"b: server kill", "a fault names no descriptor"},
        {"cut at sync 4096", "cut takes at REQUEST (open, read, write, sync, truncate, close or stat), or at write BYTES"},
        {"cut write", "cut takes at REQUEST (open, read, write, sync, truncate, close or stat), or at write BYTES"},
        {"stall at fsync 3", "stall takes at REQUEST SECONDS (open, read, write, sync, truncate, close or stat; 1 to 60)"},
        {"stall at write 0", "stall takes at REQUEST SECONDS (open, read, write, sync, truncate, close or stat; 1 to 60)"},
        {"door: cut at write", "a fault names no descriptor"},
    };
    for (const auto &[line, message] : bad) {
        std::string why;
        EXPECT_FALSE(parseOp(line, why)) << line;
        EXPECT_EQ(why, message) << line;
    }
    EXPECT_TRUE(isKind("read-back-after-failed-pwrite-with-disk-full"));
    EXPECT_TRUE(isKind("hung-fsync-with-server-kill"));
    EXPECT_TRUE(isKind("odd-return-close-with-cut-at-close"));
    EXPECT_TRUE(isKind("pread-after-rewrite"));
    EXPECT_TRUE(isKind("refused-pread-with-rewrite"));
    EXPECT_TRUE(isKind("read-back-after-failed-pwrite-with-stall-at-write"));
    // Refused for the same reason as "stall at fsync 3" above: a cut names its request sync.
    EXPECT_FALSE(isKind("read-back-after-pwrite-with-cut-at-fsync"));
    EXPECT_FALSE(isKind("read-back-after-failed-pwrite")); // only after a fault
    EXPECT_FALSE(isKind("read-back-after-pwrite-with-power-cut"));
    std::string why;
    // The slug drops the numbers, so cuts at different byte counts share one kind.
    EXPECT_EQ(faultSlug(*parseOp("origin pause 2", why)), "origin-pause");
    EXPECT_EQ(faultSlug(*parseOp("cut at write 10", why)), "cut-at-write");
    EXPECT_EQ(faultSlug(*parseOp("stall at truncate 3", why)), "stall-at-truncate");
}

} // namespace
} // namespace kest::kestexplore
