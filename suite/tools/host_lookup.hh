// This host's own names, looked up as the XRootD libraries look them up, against a clock.
//
// libXrdUtils, as it is loaded into a program and before that program's main begins, asks
// the resolver for the name of each address of this host's interfaces (loopback and
// link-local ones left out) and, when none of them gives this host's name with a domain,
// for the addresses of this host's name (XrdNetIdentity). Every program that links it waits
// for the answers: kest, each probe, the explore driver, xrootd and cmsd. Where the name
// server does not answer, each look-up costs the resolver's timeout (5 s by default, more
// with its retries), in every one of them; the look-ups that /etc/hosts answers cost nothing.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kest {

struct HostLookup {
    std::string host;                   // this host's name, as gethostname gives it
    std::vector<std::string> addresses; // the addresses whose names are asked for, in order
    // What had no answer when the time allowed was over: addresses of `addresses`, those
    // still waiting and those not yet asked for; and whether the look-up of `host` itself
    // was waiting, or still to come.
    std::vector<std::string> unanswered;
    bool hostUnanswered = false;
    bool answered() const { return unanswered.empty() && !hostUnanswered; }
};

// Makes the libraries' look-ups again, in their order, on a thread of their own, and waits
// for them at most `limit`: a healthy resolver answers within milliseconds, and a thread
// still waiting then is left to end by itself.
HostLookup lookUpThisHost(std::chrono::milliseconds limit);

// How long this process has run, in seconds; -1 when the system does not say. Called first
// thing in main, it is the time the process took to start: the libraries' look-ups are
// part of it.
double secondsSinceStart();

// The line that tells the operator what the look-ups that got no answer within `limit`
// cost (kest's own start took `startSeconds`) and how to mend it: the lines to add to
// /etc/hosts. "" when every look-up was answered.
std::string silentResolverNote(const HostLookup &lookup, std::chrono::milliseconds limit, double startSeconds);

} // namespace kest
