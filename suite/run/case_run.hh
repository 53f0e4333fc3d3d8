// Running one case of the suite: prepare its file, run its probe under the call tracer,
// and judge how it ended, what it printed and what it left behind.
#pragma once

#include "cases/cases.hh"
#include "cases/result.hh"
#include "run/service_watch.hh"
#include "tools/process.hh"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kest {

class Service;

// How the probes are started.
struct ProbeSetup {
    std::string probesDir;                // where the probe programs are
    std::string traceLibrary;             // libkesttrace.so; "" runs the probes untraced
    std::string traceDir;                 // a private folder for the trace files
    std::chrono::milliseconds timeout{60000}; // a probe still running then is hung
    std::vector<std::string> env;         // the probes' whole environment

    // The bound of each request kest itself makes to the service, in seconds: the same.
    std::uint16_t requestSeconds() const;
};

// What the cases of a run share while they run: the stop signal, and whether the
// service still answers.
struct RunState {
    const std::atomic<bool> &stop;
    ServiceWatch &watch;
};

// A case's file: the URL the probe is given, and the URL kest itself prepares and checks
// it through (the same file; see Service::checkBaseUrl).
struct CaseFile {
    std::string url;
    std::string check;
};

// Runs `c` on `file` of `service`. A set `stop` ends the probe at once; a service taken as
// silent is not asked any more.
CaseResult runCase(const Case &c, const CaseFile &file, const Service &service, const ProbeSetup &setup,
                   RunState &state);

// The reasons case `ran` would fail for, were it expected to end as `c` says: its probe's
// ending and output as they were seen, its file as it is now. What a profile line that
// names how a case fails is checked with.
std::vector<std::string> rejudgeCase(const Case &c, const CaseResult &ran, const CaseFile &file, const Service &service,
                                     const ProbeSetup &setup, RunState &state);

// The judging of a case, apart from running its probe and reading its file: runCase
// gathers what there is to see and these decide.

// The reasons the probe's run fails case `c`: how it ended (one still running after
// `timeout` was killed as hung; one the run stopped is only that), its standard error
// against `expectedErr` (the case's, with the shown URL put in) and any standard output.
// None when the probe did as the case expects.
std::vector<std::string> judgeProbe(const Case &c, const Outcome &probe, const std::string &expectedErr,
                                    std::chrono::milliseconds timeout);

// What kest found of a case's file once its probe ended.
struct FileFound {
    std::optional<std::uint64_t> size;    // none: there is no file
    std::optional<Comparison> comparison; // the file against what the case says it holds, when compared
    // A file whose writer was killed with it open, judged as such (its probe did as
    // expected): why reopening it for writing failed at first ("" when it worked at once),
    // and the seconds until the service let it be reopened, or gave up holding it.
    bool abandoned = false;
    std::string reopenRefused;
    double reopenWaited = 0;
};

// Judges the file of case `c` from what was found: adds to `r` the reasons it fails, its
// sizes and the bytes around its first difference, or, for an abandoned file kept as
// written or empty, the note.
void judgeFile(const Case &c, const FileFound &found, CaseResult &r);

// The verdict on a judged case: a note stands; otherwise it passes when nothing failed.
Verdict verdictOf(const CaseResult &r);

} // namespace kest
