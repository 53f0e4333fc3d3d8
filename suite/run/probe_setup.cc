/*
 * Settles which folder the probes run from, which trace library goes with them and what
 * environment they start in. One probe's presence picks the folder, then the probe of each case is
 * checked in that folder alone, so an incomplete folder ends in an exception, not in a search
 * further on. A missing trace library is no error.
 */
#include "run/probe_setup.hh"

#include "cases/probe_table.hh"
#include "tools/process.hh"
#include "tools/remote.hh"
#include "tools/url.hh"

#include <unistd.h>

#include <climits>
#include <stdexcept>

#ifndef KEST_LIBEXEC_DIR
#define KEST_LIBEXEC_DIR "/usr/local/libexec/kest"
#endif

namespace kest {

namespace {

std::string selfDir()
{
    char path[PATH_MAX];
    // readlink() writes no terminating null, so the string below is built from the length it
    // returns.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string exe(path, n);
    // "/opt/k/bin/kest" gives "/opt/k/bin", from which "/../libexec/kest" reaches
    // "/opt/k/libexec/kest".
    return exe.substr(0, exe.rfind('/'));
}

bool isExecutable(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

// The folder of the probes: the one given, or beside kest (a build tree), or the
// installed libexec folder (relative to kest first, so an installed tree can move).
std::string findProbes(const std::string &given)
{
    std::vector<std::string> candidates;
    // A given folder is the sole candidate: a mistyped one throws instead of falling back to
    // installed probes.
    if (!given.empty()) candidates = {given};
    else candidates = {selfDir(), selfDir() + "/../libexec/kest", KEST_LIBEXEC_DIR};
    const std::string first = probeTable().front().name;
    std::string looked;
    for (const auto &dir : candidates) {
        looked += (looked.empty() ? "" : ", ") + shownWord(dir);
        if (isExecutable(dir + "/" + first)) return dir;
    }
    throw std::runtime_error("cannot find the probe programs (looked in " + looked +
                             "); build them, or name their folder with --probes DIR");
}

std::string findTraceLibrary(const std::string &probesDir)
{
    // Read permission is enough here, unlike for the probes, which must be executable.
    for (const std::string &dir : {probesDir, selfDir(), selfDir() + "/../libexec/kest", std::string(KEST_LIBEXEC_DIR)})
        if (access((dir + "/libkesttrace.so").c_str(), R_OK) == 0) return dir + "/libkesttrace.so";
    return "";
}

} // namespace

ProbeSetup findProbeSetup(const std::string &givenDir, const std::vector<Case> &cases,
                          std::chrono::milliseconds timeout)
{
    ProbeSetup setup;
    setup.probesDir = findProbes(givenDir);
    for (const auto &c : cases)
        if (!isExecutable(setup.probesDir + "/" + c.probe))
            throw std::runtime_error("the probe " + c.probe + " is missing from " + shownWord(setup.probesDir) +
                                     "; build it, or name another folder with --probes DIR");
    setup.traceLibrary = findTraceLibrary(setup.probesDir);
    setup.timeout = timeout;
    setup.env = environmentWith(clientTimeoutEnvironment(timeout));
    // traceDir is still empty here; setupFor in the runner fills it in on its own copy.
    return setup;
}

} // namespace kest
