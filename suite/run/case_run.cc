#include "run/case_run.hh"

#include "tools/process.hh"
#include "redact.hh"
#include "tools/remote.hh"
#include "services/service.hh"
#include "tools/text.hh"
#include "run/trace_file.hh"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

namespace kest {

namespace {

Ending endingOf(const Outcome &o)
{
    switch (o.end) {
    case Outcome::End::Exited: return Ending{Ending::Kind::Status, o.status};
    case Outcome::End::Signaled: return Ending{Ending::Kind::Signal, o.signal};
    case Outcome::End::TimedOut: return Ending{Ending::Kind::Hung, 0};
    case Outcome::End::Cancelled: return Ending{Ending::Kind::NotRun, 0};
    }
    return Ending{};
}

// A service that gives no answer at all (gone, restarting, unreachable) is a fault of
// the service, not a finding about POSIX: such reasons say so first, and the watch is
// told.
std::string faultReason(const RemoteError &e, RunState &state, const std::string &what)
{
    if (!e.noAnswer()) return what;
    state.watch.noAnswer();
    return state.watch.faultReason(what);
}

// The reason of a case that a silent service kept from running or from being checked.
std::string silentService(RunState &state, const std::string &what)
{
    return state.watch.faultReason("the service stopped answering, " + what);
}

// What the service made of a file whose writer died with it open, once it settled it.
// POSIX keeps every byte of a completed write; whether the file can be opened again at
// once is the service's own affair: a service may hold the dead writer's open (and lock)
// until it notices the lost connection, and may then remove the file (persist-on-close).
// Reopening for writing is tried at once, which the note tells, and again until the
// service no longer holds the file, within a few seconds; only then is the file looked
// at (and judged by judgeFile).
FileFound findAbandoned(const std::string &fileUrl, const Content &expected, std::uint16_t requestSeconds)
{
    FileFound found;
    found.abandoned = true;
    auto start = std::chrono::steady_clock::now();
    for (bool first = true;; first = false) {
        try {
            reopenForWriting(fileUrl, requestSeconds);
            break;
        } catch (const RemoteError &e) {
            if (e.noAnswer()) throw;
            if (first) found.reopenRefused = e.what();
            if (!e.held() || std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    found.reopenWaited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    found.size = remoteSize(fileUrl, requestSeconds);
    if (found.size) found.comparison = compareRemote(fileUrl, expected, requestSeconds);
    return found;
}

// Starts the probe of `c` under the tracer and waits for its end.
Outcome runProbe(const Case &c, const std::string &fileUrl, const ProbeSetup &setup, const std::atomic<bool> &stop,
                 std::vector<TracedCall> &calls)
{
    static std::atomic<unsigned> traces{0};
    std::string trace = setup.traceDir + "/" + std::to_string(traces++) + ".trace";
    Command cmd;
    cmd.program = setup.probesDir + "/" + c.probe;
    cmd.args = {c.probe};
    if (c.givesUrl) cmd.args.push_back(fileUrl);
    cmd.env = withSettings(setup.env, c.env);
    if (!setup.traceLibrary.empty()) {
        cmd.env.push_back("LD_PRELOAD=" + setup.traceLibrary);
        cmd.env.push_back("KEST_TRACE_FILE=" + trace);
    }
    Outcome o = run(cmd, setup.timeout, &stop);
    calls = readTrace(trace);
    unlink(trace.c_str());
    return o;
}

// Looks at what the probe left in the file and judges it.
void checkFile(const Case &c, const std::string &checkUrl, const Service &service, const ProbeSetup &setup,
               RunState &state, CaseResult &r)
{
    if (state.watch.silent()) {
        r.reasons.push_back(silentService(state, "the file was not checked"));
        return;
    }
    const std::uint16_t limit = setup.requestSeconds();
    try {
        if (c.abandoned && c.content && r.reasons.empty()) {
            judgeFile(c, findAbandoned(checkUrl, *c.content, limit), r);
            if (r.verdict == Verdict::Note || r.sizesKnown) r.server = service.holder(checkUrl, limit);
            return;
        }
        FileFound found;
        found.size = remoteSize(checkUrl, limit);
        if (c.content && found.size && !c.abandoned) found.comparison = compareRemote(checkUrl, *c.content, limit);
        judgeFile(c, found, r);
        if (found.size) r.server = service.holder(checkUrl, limit);
    } catch (const RemoteError &e) {
        r.reasons.push_back(faultReason(e, state, std::string("the file could not be checked: ") + e.what()));
    }
}

} // namespace

std::uint16_t ProbeSetup::requestSeconds() const
{
    return static_cast<std::uint16_t>(std::clamp<long long>((timeout.count() + 999) / 1000, 1, 65535));
}

std::vector<std::string> judgeProbe(const Case &c, const Outcome &probe, const std::string &expectedErr,
                                    std::chrono::milliseconds timeout)
{
    if (probe.end == Outcome::End::Cancelled) return {"stopped before its end: the run was stopped"};
    std::vector<std::string> reasons;
    const Ending seen = endingOf(probe);
    if (probe.end == Outcome::End::TimedOut && c.end.kind == Ending::Kind::Hung) {
        // as expected: a probe the service keeps waiting
    } else if (probe.end == Outcome::End::TimedOut) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%.0f", timeout.count() / 1000.0);
        reasons.push_back(std::string("hung: still running after ") + limit + " s, killed");
    } else if (!(c.end == seen)) {
        reasons.push_back("ended with " + seen.describe() + ", expected " + c.end.describe());
    }
    if (probe.err != expectedErr)
        reasons.push_back("standard error " + quoted(probe.err) + ", expected " + quoted(expectedErr));
    if (!probe.out.empty()) reasons.push_back("standard output " + quoted(probe.out) + ", expected nothing");
    return reasons;
}

// An abandoned file gone is a failure; kept with exactly the bytes written, or with none
// of them, is the note (what a service keeps of a writer that never closed is its own
// affair); kept with bytes altered, or with only a part, a longer or a different file, is
// a failure: the write had returned before the kill.
void judgeFile(const Case &c, const FileFound &found, CaseResult &r)
{
    if (!c.content) {
        if (found.size) r.reasons.push_back("a file of " + std::to_string(*found.size) + " bytes exists, expected none");
        return;
    }
    if (!found.size) {
        r.reasons.push_back("the file does not exist, expected " + std::to_string(contentSize(*c.content)) + " bytes");
        return;
    }
    if (!found.comparison) return;
    const Comparison &seen = *found.comparison;
    if (found.abandoned) {
        char after[48] = "";
        if (!found.reopenRefused.empty()) std::snprintf(after, sizeof after, ", released after %.1f s", found.reopenWaited);
        const std::string kept = "abandoned file: " + std::to_string(seen.seenSize) + " bytes, " +
                                 (seen.difference.empty() ? "as written" : seen.difference);
        if (!seen.difference.empty() && seen.seenSize > 0) {
            r.reasons.push_back(kept + "; expected the " + std::to_string(seen.expectedSize) +
                                " bytes written, or none of them");
            r.expectedSize = seen.expectedSize, r.seenSize = seen.seenSize, r.sizesKnown = true;
            r.window = seen.window;
            return;
        }
        r.note = kept + "; " +
                 (found.reopenRefused.empty() ? "reopened for writing at once"
                                              : "not reopened for writing at once: " + found.reopenRefused) +
                 after;
        r.verdict = Verdict::Note;
        return;
    }
    if (!seen.difference.empty()) r.reasons.push_back("file: " + seen.difference);
    r.expectedSize = seen.expectedSize, r.seenSize = seen.seenSize, r.sizesKnown = true;
    r.window = seen.window;
}

Verdict verdictOf(const CaseResult &r)
{
    if (r.verdict == Verdict::Note) return Verdict::Note;
    return r.reasons.empty() ? Verdict::Pass : Verdict::Fail;
}

std::vector<std::string> rejudgeCase(const Case &c, const CaseResult &ran, const CaseFile &file, const Service &service,
                                     const ProbeSetup &setup, RunState &state)
{
    Outcome o;
    switch (ran.seenEnd.kind) {
    case Ending::Kind::Status: o.end = Outcome::End::Exited, o.status = ran.seenEnd.value; break;
    case Ending::Kind::Signal: o.end = Outcome::End::Signaled, o.signal = ran.seenEnd.value; break;
    case Ending::Kind::Hung: o.end = Outcome::End::TimedOut; break;
    case Ending::Kind::NotRun: o.end = Outcome::End::Cancelled; break;
    }
    o.err = ran.seenErr;
    o.out = ran.seenOut;
    CaseResult r;
    r.url = ran.url;
    r.reasons = judgeProbe(c, o, replaceAll(c.err, "{url}", ran.url), setup.timeout);
    if (o.end == Outcome::End::Exited || o.end == Outcome::End::Signaled)
        if (c.givesUrl) checkFile(c, file.check, service, setup, state, r);
    return r.reasons;
}

CaseResult runCase(const Case &c, const CaseFile &file, const Service &service, const ProbeSetup &setup,
                   RunState &state)
{
    auto started = std::chrono::steady_clock::now();
    CaseResult r;
    r.name = c.name;
    r.probe = c.probe;
    r.what = c.what;
    r.url = c.givesUrl ? redactUrl(file.url) : "";
    r.expectedEnd = c.end;
    r.expectedErr = replaceAll(c.err, "{url}", r.url);
    auto finish = [&]() -> CaseResult {
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        r.verdict = verdictOf(r);
        return r;
    };

    if (c.givesUrl && state.watch.silent()) {
        r.reasons.push_back(silentService(state, "the case did not run"));
        return finish();
    }
    try {
        if (c.prepare >= 0)
            writeContent(file.check, prepared(static_cast<std::size_t>(c.prepare)), setup.requestSeconds());
    } catch (const RemoteError &e) {
        r.reasons.push_back(faultReason(e, state, std::string("the file could not be prepared: ") + e.what()));
        return finish();
    }

    Outcome o;
    try {
        o = runProbe(c, file.url, setup, state.stop, r.calls);
    } catch (const std::exception &e) {
        r.reasons.push_back(e.what());
        return finish();
    }
    r.seenEnd = endingOf(o);
    r.probeSeconds = o.seconds;
    r.probePid = o.pid;
    r.seenErr = o.err;
    r.seenOut = o.out;

    r.reasons = judgeProbe(c, o, r.expectedErr, setup.timeout);
    if (o.end == Outcome::End::Cancelled) return finish();
    // A probe hangs when the service under it stops answering: ask the watch.
    if (o.end == Outcome::End::TimedOut) state.watch.noAnswer();
    // A probe started without the URL cannot have touched the file.
    if (o.end == Outcome::End::TimedOut || !c.givesUrl) return finish();
    checkFile(c, file.check, service, setup, state, r);
    return finish();
}

} // namespace kest
