// What is known of a service before a run: the cases, and the kinds of finding of kest
// explore, whose outcome departs from POSIX on it by design, exactly how it departs, and
// why. kest ships them in profiles/: client.profile (what the client library does, on
// every target), xrootd.profile (what xrootd does, on each of kest's own configurations
// and on a service that answers as xrootd) and NAME.profile for a configuration's own;
// an operator writes one for a site (--profile FILE), in the same form:
//
//     # CASE or KIND         OUTCOME                                 REASON
//     kestkill-abandoned     FAIL file missing                       persist-on-close removes it
//     kestpatch-1000-bytes   FAIL status 255, stderr "open failed\n", file unchanged   no write
//     kesttail-0-bytes,kestgrow-new-file   FAIL refused              the cache takes no write
//     refused-open-beside-writer   found error "Resource deadlock avoided"   xrootd's locking
//     fstat-after-ftruncate   found held                             the layer keeps its size
//
// A name may be "TARGET/NAME" to hold on that target of a run of several only.
//
// A FAIL line names what fails, and only that: each part it names replaces what the case
// expects, and every other part is judged as always, so a case is a known deviation only
// when it fails exactly as its line says and in nothing else. The parts:
//   status N, signal N, hung   how the probe ends
//   stderr "TEXT"              what it prints on standard error ("{url}": the file's URL
//                              as shown; \n, \t, \" and \\ as in C)
//   file unchanged             the file is as it was before the probe (none, if there was none)
//   file missing               there is no file
//   file size N                N bytes: what the case expects, cut at N or its last
//                              stretch carried on to N
//   refused                    the probe's first call on the file fails: status 255, that
//                              call's failure message, the file unchanged
//
// A found line names what the finding saw, and a finding of that kind that saw otherwise
// is a failure:
//   error "TEXT"               the call failed with this error (a refused-* or odd-return-*
//                              kind)
//   line "TEXT"                each line the server logged holds this text (a server-*
//                              kind); several: each line holds one of them
//   gone                       the file was not there
//   stale                      what the call saw is what the file held earlier in the
//                              sequence (its size or its bytes), or a size a call named
//   held                       the size Fstat gave is the one its descriptor holds for
//                              itself: the file's size when it was opened, grown by the
//                              ends of its own writes, truncations not counted
//   other                      none of these: bytes or a size the file never had
// (Several of gone, stale, held and other: any of them.) A refused-* or odd-return-* kind
// needs its error, a
// server-* kind its line, and a kind about a size or bytes (read-back-*, killed-writer,
// *-after-*) gone, stale or held; hung-* and short-* kinds are what they say. A fault case
// (fault-*) is known by what its finding saw, or by its error when that was a refusal.
//
// The parts come first, each word as shown, a comma between two; the reason is the rest
// of the line after the last part, and is required.
#pragma once

#include "cases/cases.hh"
#include "cases/result.hh"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kest {

// A profile that cannot be used: "FILE:LINE: what is wrong".
struct ProfileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a FAIL line says a case comes to in place of what it expects.
struct Deviation {
    std::optional<Ending> ending;
    std::optional<std::string> err;
    enum class File { AsExpected, Unchanged, Missing, Sized };
    File file = File::AsExpected;
    std::uint64_t size = 0; // for Sized
    bool refused = false;
    // "status 255, stderr \"open failed\\n\", file unchanged"
    std::string describe() const;
};

// What a found line says a finding saw.
struct KnownCause {
    std::vector<std::string> errors; // one of these
    std::vector<std::string> lines;  // each server line holds one of these
    bool gone = false, stale = false, held = false; // any of them, where given
    bool other = false; // what was seen is none of those (a file shorter than acknowledged)
    bool seen() const { return gone || stale || held || other; }
    // Whether a finding of the line's kind that saw `seen` is the one known; "" when it
    // is, else how it differs ("it failed with \"No such file or directory\"").
    std::string differs(const FindingCause &seen) const;
    // "error \"Resource deadlock avoided\"", "stale"
    std::string describe() const;
};

struct Expectation {
    std::string target;  // "" on every target; else on the target of this name only
    std::string name;    // a case, or a kind of finding of kest explore
    bool found = false;  // a kind of finding: found by kest explore
    Deviation deviation; // for a case
    KnownCause cause;    // for a kind of finding
    std::string reason;  // one line a person can check
    std::string where;   // "xcache.profile:12"
    // "FAIL (status 255, file unchanged)", "found (stale)"
    std::string describe() const;
};

struct Profile {
    std::vector<Expectation> entries;
    // The entry for a case of a target: one given for that target holds over one for every
    // target, and among those alike a later one replaces an earlier (a site's own profile
    // after the shipped ones); nullptr when none.
    const Expectation *find(const std::string &target, const std::string &name) const;
    // Another profile's entries after these.
    void add(const Profile &more);
};

// A profile's text, from `source` (a file's name, for the lines of its errors).
Profile parseProfile(const std::string &text, const std::string &source);

// The operator's profile file; throws ProfileError when it cannot be read or used.
Profile readProfileFile(const std::string &path);

// That every line names what can be: a FAIL line one of `cases` (never a kind of
// finding, nor "explored", which says what kest explore ran), a found line a kind of
// finding that `isKind` says can be produced (never a case: a case's line says how it
// fails). Throws ProfileError naming the line.
void checkProfileNames(const Profile &profile, const std::vector<std::string> &cases,
                       const std::function<bool(const std::string &)> &isKind);

// What kest knows of a configuration it starts itself: the client's profile, xrootd's and
// the configuration's own; the client's alone for "" (a service kest did not start), and
// the client's and xrootd's for "xrootd" (a service that answers as xrootd).
Profile shippedProfile(const std::string &kind);

// The names of the profiles kest ships ("client", "plain", "xcache", ...).
std::vector<std::string> shippedProfileNames();

// The case as a FAIL line says it ends on its service: each part the line names in place
// of the case's own expectation.
Case deviatedCase(const Case &c, const Deviation &d);

// The reasons a case that ran would fail for, were it expected to end as the given case
// says (its probe's ending and output as seen, its file as it is now): empty when it
// ends so.
using Rejudge = std::function<std::vector<std::string>(const Case &)>;

// Judges a case (`c`, as it ran) against the profile of its target. A failure exactly as
// the profile's line says (`rejudge` under the deviated case finds nothing) becomes XFAIL
// with the reason (a FAIL still, the reason beside it, when `strict`); any other failure
// stays FAIL and says how it differs from the known deviation; a case the profile expects
// to fail that passed, or left a note, becomes XPASS: the profile is out of date.
void judgeCaseAgainstProfile(const Profile &profile, const std::string &target, const Case &c, const Rejudge &rejudge,
                             CaseResult &r, bool strict);

// Judges a finding of kest explore against the profile of its target: a finding of a
// known kind that saw what the line says becomes XFAIL (FAIL with the reason beside it,
// when `strict`); one that saw otherwise stays FAIL and says how. A kind that kest
// explore did not meet says nothing: a random search that missed it does not show it
// gone. "explored", what kest explore ran, is never known.
void judgeFindingAgainstProfile(const Profile &profile, const std::string &target, CaseResult &r, bool strict);

} // namespace kest
