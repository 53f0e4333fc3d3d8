#include "runner.hh"

#include "process.hh"
#include "redact.hh"
#include "remote.hh"
#include "trace_file.hh"

#include <unistd.h>

#include <algorithm>
#include <atomic>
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
// the service, not a finding about POSIX: such reasons say so first.
std::string faultPrefix(const RemoteError &e) { return e.noAnswer() ? serviceFault + ": " : ""; }

bool sameEnding(const Ending &a, const Ending &b) { return a.kind == b.kind && a.value == b.value; }

std::string quoted(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '"' || c == '\\') out += std::string("\\") + static_cast<char>(c);
        else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

// What the service made of a file whose writer died with it open. POSIX keeps every
// byte of a completed write; whether the file can be opened again at once is the
// service's own affair: a service may hold the dead writer's open (and lock) until it
// notices the lost connection. The reopen is tried at once; the content is then read as
// soon as the service allows, within a few seconds.
std::string abandonedNote(const std::string &fileUrl, const std::string &expected)
{
    std::string reopen = tryReopenForWriting(fileUrl);
    auto start = std::chrono::steady_clock::now();
    std::string held;
    for (;;) {
        try {
            std::string seen = readRemote(fileUrl);
            std::string diff = firstDifference(expected, seen);
            double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            char after[48] = "";
            if (waited >= 0.05) std::snprintf(after, sizeof after, ", readable after %.1f s", waited);
            held = std::to_string(seen.size()) + " bytes, " + (diff.empty() ? "as written" : diff) + after;
            break;
        } catch (const RemoteError &e) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
                held = std::string("unreadable for 10 s (") + e.what() + ")";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return "abandoned file: " + held + "; " +
           (reopen.empty() ? "reopened for writing at once" : "not reopened for writing at once: " + reopen);
}

// The first byte at which two contents differ: its offset and the two values there.
struct Mismatch {
    std::uint64_t at;
    unsigned char expected, seen;
};

// A difference in words: the first differing byte, if any, and the sizes when they
// differ; empty when the contents agree.
std::string describeDifference(const std::optional<Mismatch> &first, std::uint64_t expectedSize,
                               std::uint64_t seenSize)
{
    const std::string sizes = "expected " + std::to_string(expectedSize);
    if (first)
        return "first difference at byte " + std::to_string(first->at) + ": expected " +
               std::to_string(first->expected) + ", seen " + std::to_string(first->seen) +
               (expectedSize != seenSize ? " (size: " + sizes + ", seen " + std::to_string(seenSize) + ")" : "");
    if (expectedSize != seenSize)
        return "size: " + sizes + " bytes, seen " + std::to_string(seenSize) + " (the first " +
               std::to_string(std::min(expectedSize, seenSize)) + " bytes agree)";
    return "";
}

// Compares the file at `url` with what `content` stands for, a piece at a time in two
// buffers each thread keeps from case to case, and describes the first difference as
// firstDifference does ("" when they agree).
std::string compareRemote(const std::string &url, const Content &content, const std::string &prepared)
{
    thread_local std::vector<char> seen(1 << 20), expected(1 << 20);
    const std::size_t expectedSize = contentSize(content);
    std::optional<Mismatch> first;
    std::uint64_t seenSize = readRemoteInPieces(url, seen, [&](std::uint64_t offset, const char *data, std::size_t n) {
        if (first || offset >= expectedSize) return;
        std::size_t m = std::min<std::uint64_t>(n, expectedSize - offset);
        expectedRange(content, prepared, offset, m, expected.data());
        auto mm = std::mismatch(data, data + m, expected.data());
        if (mm.first != data + m)
            first = Mismatch{offset + (mm.first - data), static_cast<unsigned char>(*mm.second),
                             static_cast<unsigned char>(*mm.first)};
    });
    return describeDifference(first, expectedSize, seenSize);
}

} // namespace

std::string firstDifference(const std::string &expected, const std::string &seen)
{
    const std::size_t common = std::min(expected.size(), seen.size());
    std::optional<Mismatch> first;
    auto mm = std::mismatch(expected.begin(), expected.begin() + common, seen.begin());
    if (mm.first != expected.begin() + common)
        first = Mismatch{static_cast<std::uint64_t>(mm.first - expected.begin()), static_cast<unsigned char>(*mm.first),
                         static_cast<unsigned char>(*mm.second)};
    return describeDifference(first, expected.size(), seen.size());
}

std::vector<CaseResult> mergeRounds(const std::vector<std::vector<CaseResult>> &rounds)
{
    if (rounds.empty()) return {};
    auto outcome = [](const CaseResult &r) {
        std::string o = std::string(verdictName(r.verdict)) + ", " + r.seenEnd.describe();
        if (!r.seenErr.empty()) o += ", standard error " + quoted(r.seenErr);
        return o;
    };
    std::vector<CaseResult> merged;
    for (std::size_t i = 0; i < rounds.front().size(); ++i) {
        // Each distinct outcome in the order first seen, with the rounds that gave it.
        std::vector<std::pair<std::string, std::string>> seen;
        const CaseResult *kept = nullptr; // the first failed round, else the last
        for (std::size_t r = 0; r < rounds.size(); ++r) {
            const CaseResult &result = rounds[r].at(i);
            std::string o = outcome(result);
            auto it = std::find_if(seen.begin(), seen.end(), [&](const auto &s) { return s.first == o; });
            if (it == seen.end()) seen.emplace_back(o, std::to_string(r + 1));
            else it->second += ", " + std::to_string(r + 1);
            if (!kept || kept->verdict != Verdict::Fail) kept = &result; // the first failure stays
        }
        CaseResult m = *kept;
        if (seen.size() > 1) {
            std::string why = "outcome changed between rounds:";
            for (std::size_t k = 0; k < seen.size(); ++k)
                why += std::string(k ? ";" : "") + " " + seen[k].first + " in round" +
                       (seen[k].second.find(',') != std::string::npos ? "s " : " ") + seen[k].second;
            m.reasons.insert(m.reasons.begin(), why);
            m.verdict = Verdict::Fail;
        }
        merged.push_back(std::move(m));
    }
    return merged;
}

CaseResult runCase(const Case &c, const std::string &fileUrl, const RunnerConfig &config,
                   const std::atomic<bool> &interrupted)
{
    auto started = std::chrono::steady_clock::now();
    CaseResult r;
    r.name = c.name;
    r.probe = c.probe;
    r.what = c.what;
    r.url = c.givesUrl ? redactUrl(fileUrl) : "";
    r.expectedEnd = c.end;
    r.expectedErr = c.err;
    if (auto at = r.expectedErr.find("{url}"); at != std::string::npos) r.expectedErr.replace(at, 5, r.url);
    auto finish = [&]() -> CaseResult {
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (r.verdict != Verdict::Note) r.verdict = r.reasons.empty() ? Verdict::Pass : Verdict::Fail;
        return r;
    };

    std::string prepared;
    try {
        if (c.prepare >= 0) {
            prepared = preparedBytes(static_cast<std::size_t>(c.prepare));
            writeRemote(fileUrl, prepared);
        }
    } catch (const RemoteError &e) {
        r.reasons.push_back(faultPrefix(e) + "the file could not be prepared: " + e.what());
        return finish();
    }

    static std::atomic<unsigned> traces{0};
    std::string trace = config.traceDir + "/" + std::to_string(traces++) + ".trace";
    Command cmd;
    cmd.program = config.probesDir + "/" + c.probe;
    cmd.args = {c.probe};
    if (c.givesUrl) cmd.args.push_back(fileUrl);
    cmd.env = config.probeEnv;
    if (!config.traceLibrary.empty()) {
        cmd.env.push_back("LD_PRELOAD=" + config.traceLibrary);
        cmd.env.push_back("KEST_TRACE_FILE=" + trace);
    }
    Outcome o;
    try {
        o = run(cmd, config.timeout, &interrupted);
    } catch (const std::exception &e) {
        r.reasons.push_back(e.what());
        return finish();
    }
    r.calls = readTrace(trace);
    unlink(trace.c_str());
    r.seenEnd = endingOf(o);
    r.probeSeconds = o.seconds;
    r.seenErr = o.err;
    r.seenOut = o.out;

    if (o.end == Outcome::End::Cancelled) {
        r.reasons.push_back("interrupted");
        return finish();
    }
    if (o.end == Outcome::End::TimedOut) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%.0f", config.timeout.count() / 1000.0);
        r.reasons.push_back(std::string("hung: still running after ") + limit + " s, killed");
    } else if (!sameEnding(c.end, r.seenEnd)) {
        r.reasons.push_back("ended with " + r.seenEnd.describe() + ", expected " + c.end.describe());
    }
    if (o.err != r.expectedErr)
        r.reasons.push_back("standard error " + quoted(o.err) + ", expected " + quoted(r.expectedErr));
    if (!o.out.empty()) r.reasons.push_back("standard output " + quoted(o.out) + ", expected nothing");
    // A probe started without the URL cannot have touched the file.
    if (o.end == Outcome::End::TimedOut || !c.givesUrl) return finish();

    try {
        std::optional<std::uint64_t> size = remoteSize(fileUrl);
        if (!c.content) {
            if (size) r.reasons.push_back("a file of " + std::to_string(*size) + " bytes exists, expected none");
        } else if (!size) {
            r.reasons.push_back("the file does not exist, expected " +
                                std::to_string(contentSize(*c.content)) + " bytes");
        } else if (c.abandoned) {
            if (r.reasons.empty()) {
                r.note = abandonedNote(fileUrl, expectedBytes(*c.content, prepared));
                r.verdict = Verdict::Note;
            }
        } else {
            std::string diff = compareRemote(fileUrl, *c.content, prepared);
            if (!diff.empty()) r.reasons.push_back("file: " + diff);
        }
        if (size && config.locate) r.server = config.locate(fileUrl);
    } catch (const RemoteError &e) {
        r.reasons.push_back(faultPrefix(e) + "the file could not be checked: " + e.what());
    }
    return finish();
}

} // namespace kest
