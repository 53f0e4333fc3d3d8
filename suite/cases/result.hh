// The outcome of a run: per case, what was expected, what was seen and the verdict; per
// target (the service the cases ran on), its cases and what the run left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kest {

// XFAIL: a failure that the target's profile expects, with its reason (a known
// deviation); XPASS: a case its profile expects to fail that did not (the profile is out
// of date).
enum class Verdict { Pass, Fail, Note, XFail, XPass };

const char *verdictName(Verdict v); // "PASS", "FAIL", "NOTE", "XFAIL", "XPASS"

// Whether a verdict makes a run fail: FAIL and XPASS.
bool failing(Verdict v);

// How a probe run ended, expected or seen.
struct Ending {
    enum class Kind { Status, Signal, Hung, NotRun };
    Kind kind = Kind::NotRun;
    int value = 0; // the exit status, or the signal number
    std::string describe() const; // "status 0", "signal 9", "hung", "not run"
    bool operator==(const Ending &o) const { return kind == o.kind && value == o.value; }
};

// One recorded call into the POSIX layer, as the trace library wrote it.
struct TracedCall {
    std::string name;                                         // Open, Stat, Pread, ...
    std::vector<std::pair<std::string, std::string>> fields;  // arguments and result, in order
    std::string field(const std::string &key) const;          // "" when absent
    std::string describe() const; // "Pread(fd=3, count=1024, offset=0) = 1024  [0.35 ms]"
};

// Bytes of a file around its first difference from what it should hold: the bytes from
// `offset` on, as expected and as seen (either may be shorter, where the file ends).
struct ByteWindow {
    std::uint64_t offset = 0;
    std::string expected, seen;
};

// A line of a daemon's log that tells of something that went wrong in the service while
// the cases ran: which daemon wrote it ("xrootd", "ds1 cmsd"), the name of the pattern it
// matched ("sendfile failure") and the line as the daemon wrote it, secrets hidden.
struct ServerLine {
    std::string daemon, pattern, line;
    bool operator==(const ServerLine &o) const { return daemon == o.daemon && pattern == o.pattern && line == o.line; }
};

// What a finding of kest explore saw beside its kind, as a profile line names a known
// one: the error of a refused call; the file gone; what was seen being what the file held
// (or a call named) earlier in its sequence, or the size a descriptor holds for itself;
// the lines the server logged while it ran.
struct FindingCause {
    std::string error;                 // the refused call's error ("Resource deadlock avoided")
    bool gone = false;                 // the file was not there
    bool stale = false;                // an earlier size or earlier bytes of the file
    bool held = false;                 // the size the descriptor holds for itself (see kest explore's model)
    // Of a finding of the server's kind: the pattern it is named after, and every line the
    // server logged while its sequence ran.
    std::string serverPattern;
    std::vector<ServerLine> serverLines;
};

struct CaseResult {
    std::string name;   // unique case name, e.g. "kesthead-5000-bytes"
    std::string probe;  // the probe program
    std::string what;   // one line: what the case does and expects
    std::string url;    // the case's file, secrets redacted ("" for usage cases)
    Verdict verdict = Verdict::Fail;
    double seconds = 0; // wall time of the whole case (prepare, run, check)
    double probeSeconds = 0; // wall time of the probe process alone

    Ending expectedEnd, seenEnd;
    std::string expectedErr, seenErr; // standard error of the probe
    std::string seenOut;              // standard output (expected empty)

    // The file's size as expected and as seen, and the bytes around its first difference,
    // when a check found one.
    std::uint64_t expectedSize = 0, seenSize = 0;
    bool sizesKnown = false;
    std::optional<ByteWindow> window;

    // Why the case failed, one line per reason, or the note; empty when it passed.
    std::vector<std::string> reasons;
    std::string note;          // for NOTE: what the service did where POSIX leaves it open
    // What the target's profile expects of the case, when it expects a deviation: the
    // outcome ("FAIL (status 255)", "found"), the reason and where the profile says so.
    struct Known {
        std::string outcome, reason, where;
    };
    std::optional<Known> known;
    std::string server;        // in cluster mode: the data server that held the file
    std::vector<TracedCall> calls; // every call the probe made
    long probePid = 0;             // the probe's process id, as the server's log names it
    // What the service's daemons logged of this case (see run/server_log.hh).
    std::vector<ServerLine> serverLines;
    // Against a baseline: the verdict the baseline has for this case ("PASS", "FAIL",
    // "NOTE"; "new" when it has none); "" without a baseline.
    std::string baseline;
    // A finding of kest explore: the shortest sequence that shows it, one operation a
    // line, and the file it was saved to ("" when it could not be).
    std::vector<std::string> reproducer;
    std::string reproducerFile;
    // A finding's: what it saw, once for each way of its kind kest explore met (a known way
    // of a kind hides no other).
    std::vector<FindingCause> causes;

    bool moved() const { return !baseline.empty() && baseline != verdictName(verdict); }
    // Whether a probe was to run for it: a finding of kest explore has no probe run of its
    // own (and so no ending, standard error or calls to show).
    bool hasProbeRun() const { return expectedEnd.kind != Ending::Kind::NotRun || seenEnd.kind != Ending::Kind::NotRun; }
};

// Everything a run found on one target: a service the cases ran on, a column of the
// report when there are several.
struct TargetResult {
    std::string name;                   // the target's name ("plain", a URL's host); "" alone
    std::string service;                // what was tested, secrets redacted
    std::string notRun;                 // why no case ran (it could not start or be used); "" when they ran
    // Against a baseline that had this target not run too: its notRun is no news.
    bool notRunBefore = false;
    // Why the run stopped before all its cases ran ("the deadline of 30 s was reached");
    // "" when it did not.
    std::string stopped;
    std::vector<CaseResult> cases;      // in the order of the case table
    // How many cases the run chose for it: its cases, unless the run was stopped while
    // its service was starting (then it has none).
    std::size_t chosen = 0;
    double seconds = 0;                 // wall time of its rounds
    int rounds = 1;                     // how many times each case ran (--repeat)
    std::vector<std::string> keptFiles; // with --keep: the files left behind (redacted URLs)
    // What the service's daemons logged while its cases ran that names none of them.
    std::vector<ServerLine> serverLines;
    // What kest explore ran on it: the seed, the operations and sequences, and the time
    // its driver spent in all and inside the calls.
    struct Explored {
        std::uint64_t seed = 0;
        std::size_t operations = 0, sequences = 0; // of exploring, the seed's own
        double driverSeconds = 0, callSeconds = 0;
        // The kinds of finding an operation that ran could have shown: a kind found
        // elsewhere and not here passed here only if it is one of them.
        std::vector<std::string> reached;
        std::size_t shrinkOperations = 0, shrinkSequences = 0; // the replays that shrank the findings
        double exploringSeconds = 0; // wall time from the first sequence to the last, shrinking left out
        // One client's part of an exploring shared out among several (--client K/N on
        // many hosts, --clients N on one): which client, where, what it ran and found.
        struct Share {
            std::string host;
            std::size_t client = 0, clients = 0; // K of N, from 1
            std::size_t operations = 0, sequences = 0;
            std::vector<std::string> found; // the kinds it found
        };
        std::vector<Share> shares; // empty when one client explored alone
        std::size_t sharedRounds = 0, sharedSteps = 0; // on files the clients shared
    };
    std::optional<Explored> explored;
};

// Whether any case of the target failed.
bool anyFailed(const TargetResult &target);

// "plain/kesthead-0-bytes": a case's name as a report of several targets shows it; the
// bare name when the target has none.
std::string qualifiedName(const std::string &target, const std::string &caseName);

} // namespace kest
