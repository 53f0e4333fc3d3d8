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
std::string faultPrefix(const RemoteError &e, RunState &state)
{
    if (!e.noAnswer()) return "";
    state.watch.noAnswer();
    return std::string(ServiceWatch::fault) + ": ";
}

// The reason of a case that a silent service kept from running or from being checked.
std::string silentService(const std::string &what)
{
    return std::string(ServiceWatch::fault) + ": the service stopped answering, " + what;
}

// What the service made of a file whose writer died with it open, once it settled it.
// POSIX keeps every byte of a completed write; whether the file can be opened again at
// once is the service's own affair: a service may hold the dead writer's open (and lock)
// until it notices the lost connection, and may then remove the file (persist-on-close).
// Reopening for writing is tried at once, which the note tells, and again until the
// service no longer holds the file, within a few seconds; only then is the file judged:
// gone is a failure; kept with exactly the bytes written, or with none of them, is the note
// (what a service keeps of a writer that never closed is its own affair); kept with bytes
// altered, or with only a part, a longer or a different file, is a failure: the write
// had returned before the kill.
void judgeAbandoned(const std::string &fileUrl, const Content &expected, std::uint16_t requestSeconds,
                    CaseResult &r)
{
    std::string atOnce; // why the first reopen failed, "" when it worked
    auto start = std::chrono::steady_clock::now();
    for (bool first = true;; first = false) {
        try {
            reopenForWriting(fileUrl, requestSeconds);
            break;
        } catch (const RemoteError &e) {
            if (e.noAnswer()) throw;
            if (first) atOnce = e.what();
            if (!e.held() || std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!remoteSize(fileUrl, requestSeconds)) {
        r.reasons.push_back("the file does not exist, expected " + std::to_string(contentSize(expected)) + " bytes");
        return;
    }
    Comparison seen = compareRemote(fileUrl, expected, requestSeconds);
    char after[48] = "";
    if (!atOnce.empty()) std::snprintf(after, sizeof after, ", released after %.1f s", waited);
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
             (atOnce.empty() ? "reopened for writing at once" : "not reopened for writing at once: " + atOnce) + after;
    r.verdict = Verdict::Note;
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
    cmd.env = setup.env;
    if (!setup.traceLibrary.empty()) {
        cmd.env.push_back("LD_PRELOAD=" + setup.traceLibrary);
        cmd.env.push_back("KEST_TRACE_FILE=" + trace);
    }
    Outcome o = run(cmd, setup.timeout, &stop);
    calls = readTrace(trace);
    unlink(trace.c_str());
    return o;
}

// Judges what the probe left in the file.
void judgeFile(const Case &c, const std::string &checkUrl, const Service &service, const ProbeSetup &setup,
               RunState &state, CaseResult &r)
{
    if (state.watch.silent()) {
        r.reasons.push_back(silentService("the file was not checked"));
        return;
    }
    const std::uint16_t limit = setup.requestSeconds();
    try {
        if (c.abandoned && c.content && r.reasons.empty()) {
            judgeAbandoned(checkUrl, *c.content, limit, r);
            if (r.verdict == Verdict::Note || r.sizesKnown) r.server = service.holder(checkUrl, limit);
            return;
        }
        std::optional<std::uint64_t> size = remoteSize(checkUrl, limit);
        if (!c.content) {
            if (size) r.reasons.push_back("a file of " + std::to_string(*size) + " bytes exists, expected none");
        } else if (!size) {
            r.reasons.push_back("the file does not exist, expected " + std::to_string(contentSize(*c.content)) +
                                " bytes");
        } else if (!c.abandoned) {
            Comparison seen = compareRemote(checkUrl, *c.content, limit);
            if (!seen.difference.empty()) r.reasons.push_back("file: " + seen.difference);
            r.expectedSize = seen.expectedSize, r.seenSize = seen.seenSize, r.sizesKnown = true;
            r.window = seen.window;
        }
        if (size) r.server = service.holder(checkUrl, limit);
    } catch (const RemoteError &e) {
        r.reasons.push_back(faultPrefix(e, state) + "the file could not be checked: " + e.what());
    }
}

} // namespace

std::uint16_t ProbeSetup::requestSeconds() const
{
    return static_cast<std::uint16_t>(std::clamp<long long>((timeout.count() + 999) / 1000, 1, 65535));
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
        if (r.verdict != Verdict::Note) r.verdict = r.reasons.empty() ? Verdict::Pass : Verdict::Fail;
        return r;
    };

    if (c.givesUrl && state.watch.silent()) {
        r.reasons.push_back(silentService("the case did not run"));
        return finish();
    }
    try {
        if (c.prepare >= 0)
            writeContent(file.check, prepared(static_cast<std::size_t>(c.prepare)), setup.requestSeconds());
    } catch (const RemoteError &e) {
        r.reasons.push_back(faultPrefix(e, state) + "the file could not be prepared: " + e.what());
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
    r.seenErr = o.err;
    r.seenOut = o.out;

    if (o.end == Outcome::End::Cancelled) {
        r.reasons.push_back("stopped before its end: the run was stopped");
        return finish();
    }
    if (o.end == Outcome::End::TimedOut) {
        // A probe hangs when the service under it stops answering: ask the watch.
        state.watch.noAnswer();
        char limit[32];
        std::snprintf(limit, sizeof limit, "%.0f", setup.timeout.count() / 1000.0);
        r.reasons.push_back(std::string("hung: still running after ") + limit + " s, killed");
    } else if (!(c.end == r.seenEnd)) {
        r.reasons.push_back("ended with " + r.seenEnd.describe() + ", expected " + c.end.describe());
    }
    if (o.err != r.expectedErr)
        r.reasons.push_back("standard error " + quoted(o.err) + ", expected " + quoted(r.expectedErr));
    if (!o.out.empty()) r.reasons.push_back("standard output " + quoted(o.out) + ", expected nothing");
    // A probe started without the URL cannot have touched the file.
    if (o.end == Outcome::End::TimedOut || !c.givesUrl) return finish();
    judgeFile(c, file.check, service, setup, state, r);
    return finish();
}

} // namespace kest
