// What is known of a service before a run: the cases, and the kinds of finding of kest
// explore, whose outcome departs from POSIX on it by design, the outcome expected, and
// why. kest ships them in profiles/: client.profile (what the client library does, on
// every target), xrootd.profile (what xrootd does as kest starts it, on each of its own
// configurations) and NAME.profile for a configuration's own; an operator writes one for
// a site (--profile FILE), in the same form:
//
//     # CASE or KIND       OUTCOME            REASON
//     kestkill-abandoned   FAIL signal 9      persist-on-close removes a file whose writer died
//     kestpatch-1000-bytes,kesttail-0-bytes   FAIL status 255   the cache takes no write
//     fstat-after-ftruncate   found           the POSIX layer keeps the size it had
//
// A name may be "TARGET/NAME" to hold on that target of a run of several only. OUTCOME is
// FAIL, optionally with the ending its probe comes to (status N, signal N, hung), or, for
// a kind of finding, "found". The reason is the rest of the line, and is required.
#pragma once

#include "cases/result.hh"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kest {

// A profile that cannot be used: "FILE:LINE: what is wrong".
struct ProfileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Expectation {
    std::string target;           // "" on every target; else on the target of this name only
    std::string name;             // a case, or a kind of finding of kest explore
    bool found = false;           // a kind of finding: found by kest explore
    std::optional<Ending> ending; // for a case: the ending its probe must come to, when given
    std::string reason;           // one line a person can check
    std::string where;            // "xcache.profile:12"
    // "FAIL (status 255)", "found"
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

// What kest knows of a configuration it starts itself: the client's profile, xrootd's and
// the configuration's own; the client's alone for "" (a service kest did not start).
Profile shippedProfile(const std::string &kind);

// The names of the profiles kest ships ("client", "plain", "xcache", ...).
std::vector<std::string> shippedProfileNames();

// Judges a case against the profile of its target. A failure the profile expects, as it
// expects it, becomes XFAIL with the reason (a FAIL still, the reason beside it, when
// `strict`); a case the profile expects to fail that passed, or left a note, becomes XPASS:
// the profile is out of date. A failure other than the one expected stays FAIL and says
// what the profile expected. A kind of finding that kest explore did not meet says
// nothing: a random search that missed it does not show it gone.
void judgeAgainstProfile(const Profile &profile, const std::string &target, CaseResult &r, bool strict);

} // namespace kest
