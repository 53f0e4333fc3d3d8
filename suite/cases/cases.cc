/*
 * Builds the lists of cases that can be run: the regular suite, the fault sequences, and on
 * request the cases a service has to refuse. The first two are built once and shared by reference;
 * selections and refused cases are fresh vectors that the caller owns. What a probe prints and
 * returns on a failed open or a missing URL comes from the probe table, so the missing, usage and
 * refused cases follow that table, while the other rows spell out their expectations. Selecting by
 * name keeps the order of the list it chooses from.
 */
#include "cases/cases.hh"

#include "cases/probe_table.hh"

#include <set>
#include <sstream>

namespace kest {

namespace {

using P = Stretch::Pattern;

Ending status(int s) { return Ending{Ending::Kind::Status, s}; }
Ending signal(int s) { return Ending{Ending::Kind::Signal, s}; }

// A case on a file that is not there: the probe's first call fails, with its message.
Case missing(const std::string &probe, const std::string &what)
{
    // The result is dereferenced at once, so the name has to be one that the probe table knows.
    const ProbeInfo &p = *findProbe(probe);
    return {probe + "-missing", probe, what, true, -1, status(ProbeInfo::openFailureStatus), p.openFailure,
            std::nullopt};
}

std::vector<Case> buildCases()
{
    // The expected content describes the file after the probe, not before it. In kestcut-new-file
    // the first 1024 Index bytes survive from the first write and a second Index stretch restarts
    // its count at 0 there, giving 10,001,024 bytes in all. In kestgrow-longer-file no Prepared
    // stretch appears, because nothing of the 2,000,000 earlier bytes may remain. Only
    // kestkill-abandoned sets the trailing flag; the other rows leave it at false.
    std::vector<Case> cases = {
        // Reads: the file is only read, so it must be left exactly as it was.
        {"kesthead-0-bytes", "kesthead", "empty file: a read of 0 bytes returns 0, then a good close", true, 0,
         status(0), "", prepared(0)},
        {"kesthead-1-byte", "kesthead", "1-byte file: asks for 0 bytes (half the size), gets 0", true, 1, status(0), "",
         prepared(1)},
        {"kesthead-1025-bytes", "kesthead", "1025-byte file: asks for 1024 bytes at 0 and gets all of them", true, 1025,
         status(0), "", prepared(1025)},
        {"kesthead-5000-bytes", "kesthead", "5000-byte file: asks for 1024 bytes at 0 and gets all of them", true, 5000,
         status(0), "", prepared(5000)},
        missing("kesthead", "missing file: the read-only open fails"),

        {"kestreverse-0-bytes", "kestreverse", "empty file: no read, a good close", true, 0, status(0), "",
         prepared(0)},
        {"kestreverse-16384-bytes", "kestreverse", "two whole blocks: one full read at 8192", true, 16384, status(0),
         "", prepared(16384)},
        {"kestreverse-20000-bytes", "kestreverse", "3616 bytes at 16384, then 8192 at 8192, each read non-empty", true,
         20000, status(0), "", prepared(20000)},
        {"kestreverse-100000-bytes", "kestreverse", "twelve reads from 98304 down to 8192, each non-empty", true,
         100000, status(0), "", prepared(100000)},
        missing("kestreverse", "missing file: the stat fails and names the file"),

        // Writes into an existing file: nothing created, nothing emptied.
        {"kestpatch-10000-bytes", "kestpatch", "overwrite at 2048: all 4096 bytes written, the rest kept", true,
         10000, status(0), "nwrite=4096\n",
         Content{{P::Prepared, 2048, 0}, {P::Index, 4096}, {P::Prepared, 10000 - 6144, 6144}}},
        {"kestpatch-1000-bytes", "kestpatch", "write past the end at 2048: the gap reads as zeros", true, 1000,
         status(0), "nwrite=4096\n", Content{{P::Prepared, 1000, 0}, {P::Zeros, 1048}, {P::Index, 4096}}},
        missing("kestpatch", "missing file: the open does not create it"),
        {"kesttail-0-bytes", "kesttail", "write at the end of an empty file", true, 0, status(0), "offset=0\n",
         Content{{P::Modulo255, 4096}}},
        {"kesttail-10000-bytes", "kesttail", "write at the end (10000): the file grows by one block", true, 10000,
         status(0), "offset=10000\n", Content{{P::Prepared, 10000, 0}, {P::Modulo255, 4096}}},
        missing("kesttail", "missing file: the open does not create it"),

        // Resizes: the first kilobyte survives the cut, the shrink discards, the extension reads as zeros.
        {"kestcut-new-file", "kestcut", "10 MB written, cut to 2 MB, 10 MB written again at 1024", true, -1,
         status(0), "", Content{{P::Index, 1024}, {P::Index, 10000000}}},
        {"kestcut-longer-file", "kestcut", "the same on a 12 MB file, which the open empties first", true, 12000000,
         status(0), "", Content{{P::Index, 1024}, {P::Index, 10000000}}},
        {"kestpare-new-file", "kestpare", "9,999,999 bytes written, shrunk to 65,536", true, -1, status(0), "",
         Content{{P::Modulo255, 65536}}},
        {"kestgrow-new-file", "kestgrow", "4096 bytes written, extended to 1,000,000: the rest reads as zeros", true,
         -1, status(0), "", Content{{P::Modulo255, 4096}, {P::Zeros, 1000000 - 4096}}},
        {"kestgrow-longer-file", "kestgrow", "the same on a 2 MB file, which the open empties first", true, 2000000,
         status(0), "", Content{{P::Modulo255, 4096}, {P::Zeros, 1000000 - 4096}}},

        // A writer that dies with its file open.
        {"kestkill-abandoned", "kestkill",
         "1024 bytes written, then SIGKILL with the file open: what the service keeps", true, -1, signal(9), "",
         Content{{P::Index, 1024}}, true},
    };
    // Every probe answers a missing URL alike.
    for (const ProbeInfo &p : probeTable())
        cases.push_back(Case{p.name + "-usage", p.name, "no URL: the usage line and status 22", false, -1,
                             status(ProbeInfo::usageStatus), p.usageLine(), std::nullopt});
    return cases;
}

} // namespace

// The order of the operation lines is the test. A cut, stall or pause line stands directly before
// the call it is meant to hit: "cut at sync" comes before fsync, and "stall at write 14" before
// the second pwrite. Where a second write follows, it starts where the first ended, as with 65536
// bytes at 0 and then 65536 at 65536, so both kept once means a file of 131072 bytes. In
// fault-stale-copy the second "open create" makes the file anew while the first server is down.
// Each line, the last included, ends in a newline.
const std::vector<FaultCase> &faultCases()
{
    // Each: the fault, the calls around it; what must hold is the same for all (see cases.hh).
    static const std::vector<FaultCase> cases = {
        {"fault-full-disk", "1 MiB written, the disk filled until 8 KiB are free, 64 KiB more written: what fits, or an error",
         "open create\npwrite 1048576 @ 0\nfsync\ndisk free 8192\npwrite 65536 @ 1048576\nfstat\nfsync\nclose\n"},
        {"fault-kill-before-close", "64 KiB written, the server killed and restarted, then the close: the file kept",
         "open create\npwrite 65536 @ 0\nserver kill\nserver restart\nclose\n"},
        {"fault-write-after-restart", "64 KiB written, the server killed and restarted, 64 KiB more: both kept, once",
         "open create\npwrite 65536 @ 0\nserver kill\nserver restart\npwrite 65536 @ 65536\nfsync\nclose\n"},
        {"fault-kill-after-close", "64 KiB written and closed, the server killed and restarted: a fresh read has them",
         "open create\npwrite 65536 @ 0\nclose\nserver kill\nserver restart\nopen ro\npread 65536 @ 0\nclose\n"},
        {"fault-rollback-while-open", "64 KiB written and synced, the file emptied in the export while the server is "
         "down: a read on the open descriptor fails or has them",
         "open create\npwrite 65536 @ 0\nfsync\nrollback 0\npread 65536 @ 0\nclose\n"},
        {"fault-rewrite-while-open", "64 KiB written and synced, the file rewritten in the export while the server is "
         "down: a read on the open descriptor fails or has the new bytes",
         "open create\npwrite 65536 @ 0\nfsync\nrewrite 65536 @ 0\npread 65536 @ 0\nclose\n"},
        {"fault-fresh-read-after-rewrite", "8 MiB written through the second door, its first MiB read, the file "
         "rewritten in the export while the server that stores it is down: a fresh reader has the new bytes, all of "
         "them",
         "door: open create\ndoor: pwrite 8388608 @ 0\ndoor: close\nopen ro\npread 1048576 @ 0\nclose\n"
         "rewrite 8388608 @ 0\nopen ro\npread 8388608 @ 0\nclose\n"},
        {"fault-pause-during-write", "the server paused for 14 s during a write, past the client's 10 s request bound: a "
         "write that failed does not land",
         "open create\npwrite 65536 @ 0\nserver pause 14\npwrite 65536 @ 65536\nfstat\nclose\n"},
        {"fault-cut-write-answer", "64 KiB written, the connection reset once the next write reached the server and "
         "before its answer came back: the client writes it again, both kept, once",
         "open create\npwrite 65536 @ 0\ncut at write\npwrite 65536 @ 65536\nfsync\nclose\n"},
        {"fault-cut-mid-write", "the connection reset with 4 KiB of a 64 KiB write sent, then the sync's answer lost: "
         "the client writes and syncs again, every byte kept, once",
         "open create\npwrite 65536 @ 0\ncut at write 4096\npwrite 65536 @ 65536\ncut at sync\nfsync\nclose\n"},
        {"fault-cut-truncate-answer", "128 KiB written, the answer to a cut to 64 KiB lost with its connection: the client "
         "cuts again, the file 64 KiB",
         "open create\npwrite 131072 @ 0\ncut at truncate\nftruncate 65536\nfstat\nclose\n"},
        {"fault-cut-close", "64 KiB written, the answer to the close lost with its connection: the close returns 0, or "
         "-1 with errno",
         "open create\npwrite 65536 @ 0\ncut at close\nclose\n"},
        {"fault-stall-write", "the answer to a write held back 14 s, past the client's 10 s request bound: a write that "
         "failed does not land",
         "open create\npwrite 65536 @ 0\nstall at write 14\npwrite 65536 @ 65536\nfstat\nclose\n"},
        {"fault-stale-copy", "1 MiB written and closed, its data server killed, the file made again with 3 MiB "
         "elsewhere, the first one back: a fresh reader finds the 3 MiB",
         "open create\npwrite 1048576 @ 0\nclose\nserver kill\nopen create\npwrite 3145728 @ 0\nclose\n"
         "server restart\nstat\nopen ro\npread 3145728 @ 0\nclose\nstat\n"},
        {"fault-origin-restart", "64 KiB written through the proxy and closed, its origin killed and restarted: a "
         "fresh read has them",
         "open create\npwrite 65536 @ 0\nclose\norigin kill\norigin restart\nopen ro\npread 65536 @ 0\nclose\n"},
    };
    return cases;
}

const std::vector<Case> &suiteCases()
{
    // Built at the first call rather than at program start, and by one thread only even if several
    // ask at once. Callers get a reference to this one list, which lives until exit.
    static const std::vector<Case> cases = buildCases();
    return cases;
}

// Applies the choice to the regular suite alone; fault cases and refused cases are not looked at.
std::vector<Case> selectCases(const std::string &only, std::string &unknown)
{
    return selectFrom(suiteCases(), only, unknown);
}

// Chooses by case name or by probe name. For "kesttail,kesthead-1-byte" the result starts with
// kesthead-1-byte and goes on with the cases of kesttail, because the order of `all` counts and
// not the order of the request. `unknown` is written only when a name matches nothing, so the
// caller has to pass it in empty and test it afterwards; the known names are still chosen.
std::vector<Case> selectFrom(const std::vector<Case> &all, const std::string &only, std::string &unknown)
{
    if (only.empty()) return all;
    // A set, so a name given twice is looked up once.
    std::set<std::string> names;
    std::stringstream list(only);
    // Empty items, as from "a,,b" or a trailing comma, are dropped. Spaces are not trimmed and
    // become part of the name. A list of commas alone chooses nothing, unlike an empty string,
    // which chooses all.
    for (std::string n; std::getline(list, n, ',');)
        if (!n.empty()) names.insert(n);
    for (const auto &n : names) {
        bool known = false;
        for (const auto &c : all) known = known || c.name == n || c.probe == n;
        // The names come in sorted order and a later one overwrites an earlier one, so of several
        // unknown names the last in that order is passed on: "zz,aa" gives "zz".
        if (!known) unknown = n;
    }
    std::vector<Case> chosen;
    // One pass over the cases adds a case once even when both its own name and its probe were
    // asked for.
    for (const auto &c : all)
        if (names.count(c.name) || names.count(c.probe)) chosen.push_back(c);
    return chosen;
}

std::vector<Case> refusedCases(const std::string &suffix, const std::string &why, const std::vector<std::string> &env,
                               bool writersOnly)
{
    // A file of some size for every probe, the same one a creating probe would empty: a
    // refusal leaves each byte of it, where a probe let in would have written or cut it.
    const long size = 5000;
    std::vector<Case> cases;
    for (const ProbeInfo &p : probeTable()) {
        // With writersOnly, a probe that only reads gets no case, which suits a credential that
        // may read but not write.
        if (writersOnly && !p.writes()) continue;
        // The expected content equals what was prepared, all 5000 bytes, so a single changed byte
        // or another size would show. The status and message are those the missing-file cases use
        // for a failed open: a refusal has to end the probe at the same call.
        Case c{p.name + "-" + suffix, p.name, why + ": its " + p.firstCall + " is refused, the file left as it was",
               true, size, status(ProbeInfo::openFailureStatus), p.openFailure, prepared(size)};
        // Set by name because the braces above stop at the content and leave the last two fields
        // at their defaults.
        c.env = env;
        cases.push_back(std::move(c));
    }
    return cases;
}

} // namespace kest
