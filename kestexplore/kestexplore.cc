// kestexplore: runs a sequence of operations (standard input, one a line, see ops.hh) on
// one remote file through the POSIX layer, and checks every result against a model of
// the file. The first difference ends the sequence; otherwise every descriptor is closed
// and the whole file read back through a fresh one. It prints, tab-separated:
//
//     finding INDEX KIND TITLE DETAIL SEEN ERROR
//                                        the first difference, if any; SEEN is what it saw
//                                        (see Finding): gone, stale, held, stale+held or
//                                        other; ERROR a refused call's
//     killing INDEX                      before it dies by SIGKILL at a `kill`
//     fault LINE                         at a fault (serving only): kest makes it, and
//                                        answers "faulted", or "faulted TAB WHY" when it
//                                        could not; "fault heal" before the read-back of a
//                                        sequence that had one, to have the service made
//                                        whole again
//     ran OPS CALL-SECONDS SECONDS       the operations run, the time inside the calls
//                                        and in all
//
// Every call is bounded: one that does not return within the call limit is a finding
// ("Fsync did not return within 10 s") and the program ends at once. With --after-kill
// it runs none of the operations: it rebuilds the model up to the `kill` and reads the
// file back as a fresh client, to check what the killed writer left. With --serve it
// runs request after request from standard input, one client for all (see serve),
// among them the steps of a file several drivers share, one call each, unchecked: kest
// checks what every client saw of it (see step).
#include "kestexplore/calls.hh"
#include "kestexplore/model.hh"
#include "probe_frame.hh"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <iterator>
#include <mutex>
#include <thread>

namespace {

using namespace kest::kestexplore;
using Clock = std::chrono::steady_clock;

const char *const usageLine =
    "usage: kestexplore [--call-limit SECONDS] [--after-kill] <url> <second-door-url> | kestexplore [--call-limit SECONDS] --serve\n";

std::string oneLine(std::string text)
{
    for (char &c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

// "gone", "stale", "held", "stale+held" or "other".
std::string seenWords(const Finding &f)
{
    std::string words;
    for (const auto &[flag, word] : {std::pair{f.gone, "gone"}, {f.stale, "stale"}, {f.held, "held"}})
        if (flag) words += (words.empty() ? "" : "+") + std::string(word);
    return words.empty() ? "other" : words;
}

void printFinding(const Finding &f)
{
    std::printf("finding\t%zu\t%s\t%s\t%s\t%s\t%s\n", f.index, oneLine(f.kind).c_str(), oneLine(f.title).c_str(),
                oneLine(f.detail).c_str(), seenWords(f).c_str(), oneLine(f.error).c_str());
}

// Bounds each call: a call that has not returned within the limit ends the program with
// its finding.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Around each call; `ran` is how many operations ran before it. A quiet call (a close
    // once the sequence's result is out) that does not return ends the program saying
    // nothing more.
    void begin(const Op &op, std::size_t index, std::size_t ran, double callSeconds, Clock::time_point started,
               bool quiet = false)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quiet_ = quiet;
        op_ = op;
        index_ = index;
        ran_ = ran;
        callSeconds_ = callSeconds;
        started_ = started;
        since_ = Clock::now();
        busy_ = true;
    }
    void end()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
    }
    // The fault the sequence had made before the calls to come ("" for none): a call
    // that does not return after it is a kind of its own.
    void setFault(const std::string &fault)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fault_ = fault;
    }

private:
    void watch()
    {
        // It looks ten times a second, so that a call costs no wake-up of this thread.
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            if (!busy_ || Clock::now() < since_ + limit_) {
                changed_.wait_for(lock, std::chrono::milliseconds(100));
                continue;
            }
            if (quiet_) _exit(0);
            Finding f{index_, fault_.empty() ? hungKind(op_) : withFault(hungKind(op_), fault_), hungTitle(op_),
                      callName(op_) + " did not return within " + std::to_string(limit_.count()) + " s"};
            printFinding(f);
            const double all = std::chrono::duration<double>(Clock::now() - started_).count();
            const double call = std::chrono::duration<double>(Clock::now() - since_).count();
            std::printf("ran\t%zu\t%.6f\t%.6f\n", ran_ + 1, callSeconds_ + call, all);
            std::fflush(stdout);
            _exit(0); // the call may never return: nothing waits for it
        }
    }

    const std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false, busy_ = false, quiet_ = false;
    Op op_;
    std::string fault_;
    std::size_t index_ = 0, ran_ = 0;
    double callSeconds_ = 0;
    Clock::time_point started_, since_;
    std::thread thread_;
};

struct Driver {
    Files files;
    Watchdog &watchdog;
    double callSeconds = 0;
    std::size_t ran = 0;
    Clock::time_point started = Clock::now();

    Driver(std::string first, std::string second, Watchdog &w) : files{std::move(first), std::move(second)}, watchdog(w)
    {
    }

    // Runs one call, timed and watched; its result or -1 with errno.
    template <typename Call> long long timed(const Op &op, std::size_t index, Call call, bool quiet = false)
    {
        watchdog.begin(op, index, ran, callSeconds, started, quiet);
        const auto t0 = Clock::now();
        const long long r = call();
        const int error = errno;
        callSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        watchdog.end();
        errno = error;
        return r;
    }

    // What `op` gave; valid until the next call (its buffers are kept from one operation to
    // the next, so that a call costs no allocation).
    const Seen &run(const Op &op, std::size_t index)
    {
        Seen &seen = seen_;
        seen.error = 0;
        seen.value = 0;
        seen.returned = 0;
        seen.bytes.clear();
        if (op.verb == Verb::Pread) seen.bytes.resize(op.length);
        if (op.verb == Verb::Pwrite) {
            written_.resize(op.length);
            fill(writes + 1, op.offset, written_.data(), written_.size());
        }
        errno = 0;
        const long long r = makeCall(files, op, seen.bytes.data(), written_.data(),
                                     [&](auto call) { return timed(op, index, call); });
        if (op.verb == Verb::Pread) seen.bytes.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
        if (op.verb == Verb::Pwrite) ++writes; // a failed one too: its bytes may land all the same
        ++ran;
        if (r < -1) seen.returned = r;
        if (r < 0) seen.error = errno ? errno : r < -1 ? static_cast<int>(-r) : EIO;
        else seen.value = static_cast<std::uint64_t>(r);
        return seen;
    }

    // The whole file through a fresh descriptor of `at`, read in pieces a little larger
    // than the `expected` size (one read when it is right); false when it cannot be opened.
    bool readBack(const std::string &at, std::string &content, std::size_t index, std::uint64_t expected)
    {
        readError = 0;
        Op read;
        read.verb = Verb::Pread;
        const int fd = static_cast<int>(timed(read, index, [&] {
            return XrdPosixXrootd::Open(at.c_str(), O_RDONLY, 0, nullptr);
        }));
        if (fd < 0) return false;
        piece_.resize(std::clamp<std::uint64_t>(expected + 1, 64 << 10, 4 << 20));
        content.reserve(expected + 1);
        for (;;) {
            const long long n = timed(read, index, [&] {
                return XrdPosixXrootd::Pread(fd, piece_.data(), piece_.size(), static_cast<off_t>(content.size()));
            });
            if (n < 0) readError = errno ? errno : EIO; // not the end: a read that failed
            if (n <= 0) break;
            content.append(piece_, 0, static_cast<std::size_t>(n));
            if (content.size() > fileCap) break; // more than any sequence writes: enough to tell
        }
        Op close;
        close.verb = Verb::Close;
        (void)timed(close, index, [&] { return XrdPosixXrootd::Close(fd); });
        return true;
    }

    // Closes every descriptor a sequence left open, unchecked: its result is out, and the
    // next sequence of a driver that serves many starts with none open.
    void closeLeft()
    {
        for (int &fd : files.fds)
            if (fd >= 0) {
                Op close;
                close.verb = Verb::Close;
                (void)timed(close, 0, [&] { return XrdPosixXrootd::Close(fd); }, true);
                fd = -1;
            }
    }

    std::uint64_t writes = 0;
    int readError = 0; // of the last read-back: the errno of a read that failed, 0 when none did
    Seen seen_;
    std::string written_; // what the last pwrite wrote
    std::string piece_;   // what the read-back's last read gave
};

void printRan(const Driver &d)
{
    std::printf("ran\t%zu\t%.6f\t%.6f\n", d.ran, d.callSeconds,
                std::chrono::duration<double>(Clock::now() - d.started).count());
}

// One sequence to run: on the file at `url` (and its second door), whose first `before`
// operations are the file's history, which earlier sequences ran (they are taken into the
// model, not run again); or, `afterKill`, what a killed writer left of it to check.
struct Asked {
    std::string url, door;
    std::size_t before = 0;
    bool afterKill = false;
    Sequence ops;
};

// What the last request that ended cleanly left of its file: the operations that made it
// (every descriptor closed at the end) and its model. A request that goes on with that file
// (its history is exactly those operations) starts from this model instead of rebuilding it
// from the history, which for a file of tens of MiB is most of a short sequence's own work.
struct Kept {
    std::string url;
    Sequence ops;
    Model model;
    std::uint64_t writes = 0;

    bool madeHistoryOf(const Asked &r) const
    {
        return !ops.empty() && r.url == url && r.before == ops.size() &&
               std::equal(ops.begin(), ops.end(), r.ops.begin());
    }
};

// Has kest make a fault (its line, or "heal": the service made whole again) and waits for
// it to say it did; false, said on standard error, when it could not.
bool askFault(const std::string &line)
{
    std::printf("fault\t%s\n", line.c_str());
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer) || answer.rfind("faulted", 0) != 0) {
        std::fprintf(stderr, "kestexplore: no answer to the fault %s\n", line.c_str());
        return false;
    }
    if (answer.size() > 8) {
        std::fprintf(stderr, "kestexplore: the fault %s could not be made: %s\n", line.c_str(),
                     oneLine(answer.substr(8)).c_str());
        return false;
    }
    return true;
}

// Runs a request and prints what it came to (its finding, if any, and its ran line); an
// operation that cannot come where it stands is a usage error. `kept`, when more requests
// follow: what it left open is closed, and what it left of its file is kept for the next.
int runRequest(const Asked &r, Watchdog &watchdog, Kept *kept)
{
    Driver d(r.url, r.door, watchdog);
    Model model;
    Finding finding;
    const bool startsFromKept = kept && !r.afterKill && kept->madeHistoryOf(r);
    if (startsFromKept) {
        model = std::move(kept->model);
        d.writes = kept->writes;
    }
    if (kept) kept->ops.clear(); // kept again only if this one ends cleanly
    if (r.afterKill) {
        std::size_t i = 0;
        for (; i < r.ops.size() && r.ops[i].verb != Verb::Kill; ++i) model.apply(r.ops[i], i);
        std::string content;
        const bool present = d.readBack(d.files.url, content, i, model.size());
        if (!model.checkAfterKill(present, content, i, finding)) printFinding(finding);
        printRan(d);
        return std::fflush(stdout) == 0 ? 0 : kest::exitFailure;
    }
    const std::vector<Op> &ops = r.ops;
    watchdog.setFault("");
    for (std::size_t i = 0; i < r.before && i < ops.size() && !startsFromKept; ++i) {
        if (!model.allows(ops[i]) || ops[i].verb == Verb::Kill || isFault(ops[i].verb)) {
            std::fprintf(stderr, "kestexplore: operation %zu (%s) of the file's history cannot come there\n", i + 1,
                         describe(ops[i]).c_str());
            return kest::exitProbeUsage;
        }
        model.apply(ops[i], i);
        if (ops[i].verb == Verb::Pwrite) ++d.writes; // each write's bytes follow from how many came before it
    }
    bool found = false;
    Sequence closes; // what the end closed, as operations of the file's history
    for (std::size_t i = r.before; i < ops.size() && !found; ++i) {
        const Op &op = ops[i];
        if (!model.allows(op)) {
            // After a fault a call may have failed: what needed it cannot come, and is left out.
            if (!model.fault().empty() && !isFault(op.verb)) continue;
            std::fprintf(stderr, "kestexplore: operation %zu (%s) cannot come there\n", i + 1, describe(op).c_str());
            return kest::exitProbeUsage;
        }
        if (isFault(op.verb)) {
            if (!kept) {
                std::fprintf(stderr, "kestexplore: operation %zu (%s) is a fault, which only kest makes (--serve)\n",
                             i + 1, describe(op).c_str());
                return kest::exitProbeUsage;
            }
            if (!askFault(describe(op))) return kest::exitFailure;
            (void)model.check(op, i, Seen{}, finding);
            watchdog.setFault(model.fault());
            ++d.ran;
            continue;
        }
        if (op.verb == Verb::Kill) {
            std::printf("killing\t%zu\n", i);
            printRan(d);
            std::fflush(stdout);
            (void)kill(getpid(), SIGKILL); // the writer vanishes with its files open
        }
        const Seen &seen = d.run(op, i);
        if (!model.check(op, i, seen, finding)) {
            if (seen.error) {
                finding.error = std::strerror(seen.error);
                finding.detail = finding.title + ": " + finding.error;
            }
            printFinding(finding);
            found = true;
        }
    }
    if (!found) {
        // Every descriptor closed, each close checked, then the whole file read back.
        for (Slot s : {Slot::A, Slot::B, Slot::Door}) {
            if (!model.isOpen(s)) continue;
            Op close;
            close.verb = Verb::Close;
            close.slot = s;
            const Seen &seen = d.run(close, ops.size());
            if (!model.check(close, ops.size(), seen, finding)) {
                finding.error = std::strerror(seen.error);
                finding.detail = finding.title + ": " + finding.error;
                printFinding(finding);
                found = true;
                break;
            }
            closes.push_back(close);
        }
    }
    if (!found && !model.fault().empty() && !askFault("heal")) return kest::exitFailure;
    if (!found && model.created()) {
        std::string content;
        bool door = false;
        bool present = d.readBack(d.files.url, content, ops.size(), model.size());
        // After a fault the client may refuse a host it could not reach for a while (its
        // connection window): the file is gone only once an open says it is not there.
        for (int tries = 0; !present && !model.fault().empty() && errno != ENOENT && tries < 15; ++tries) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            content.clear();
            present = d.readBack(d.files.url, content, ops.size(), model.size());
        }
        int openError = present ? 0 : errno;
        if (!present) { // the first door cannot read it back (a cache refused it): the second
            door = true;
            content.clear();
            present = d.readBack(d.files.door, content, ops.size(), model.size());
            if (!present && errno == ENOENT) openError = ENOENT; // not there, whichever door says so
        }
        if (!present && !model.fault().empty() && openError != ENOENT) {
            // Not gone: the service, made whole again, does not let the file be read.
            Op open;
            open.verb = Verb::Open;
            finding = {ops.size(), withFault(refusedKind(open), model.fault()),
                       "Read back refused once the service was made whole",
                       "Open read-only of the file failed: " + std::string(std::strerror(openError))};
            finding.error = std::strerror(openError);
            printFinding(finding);
            found = true;
        } else if (present && d.readError != 0) {
            // What it read is not the file: a read failed before the end.
            Op read;
            read.verb = Verb::Pread;
            read.slot = door ? Slot::Door : Slot::A;
            const std::string kind = refusedKind(read);
            finding = {ops.size(), model.fault().empty() ? kind : withFault(kind, model.fault()), "Read back refused",
                       "Pread of the file at offset " + std::to_string(content.size()) +
                           " failed: " + std::strerror(d.readError)};
            finding.error = std::strerror(d.readError);
            printFinding(finding);
            found = true;
        } else if (!model.checkReadBack(door, present, content, ops.size(), finding)) {
            printFinding(finding);
            found = true;
        }
    }
    printRan(d); // the operations it ran: the history's are not among them
    const bool written = std::fflush(stdout) == 0;
    if (kept) {
        d.closeLeft();
        if (!found && model.fault().empty()) {
            kept->url = r.url;
            kept->ops = ops;
            kept->ops.insert(kept->ops.end(), closes.begin(), closes.end());
            kept->model = std::move(model);
            kept->writes = d.writes;
        }
    }
    return written ? 0 : kest::exitFailure;
}

// One step on a file that several drivers share, as kest orders their steps: one call
// (an operation, or "remove", which unlinks the file) on `shared`, whose descriptors stay
// open from one step to the next. A pwrite writes the bytes of the write numbered
// `number`; a pread says what it read as the digest of each piece of it between multiples
// of `number` (the part of the file each client owns). It prints
//
//     stepped RESULT ERROR DIGEST,...       what the call returned, its errno (0 when it
//                                           succeeded) and, of a read, the pieces' digests
//     ran 1 CALL-SECONDS SECONDS
//
// A call that does not return is a finding, as in a sequence, and ends the program.
int step(Files &shared, const std::string &line, std::uint64_t number, Watchdog &watchdog)
{
    Driver d(shared.url, shared.door, watchdog);
    std::copy(std::begin(shared.fds), std::end(shared.fds), std::begin(d.files.fds));
    long long r = 0;
    int error = 0;
    std::string digests;
    if (line == "remove") {
        Op remove;
        remove.verb = Verb::Stat; // named so if it hangs: a call by path
        r = d.timed(remove, 0, [&] { return XrdPosixXrootd::Unlink(shared.url.c_str()); });
        error = r < 0 ? (errno ? errno : EIO) : 0;
        ++d.ran;
    } else {
        std::string why;
        const std::optional<Op> op = parseOp(line, why);
        if (!op) {
            std::fprintf(stderr, "kestexplore: not a step: %s\n", why.c_str());
            return kest::exitProbeUsage;
        }
        if (op->verb == Verb::Kill || (onDescriptor(op->verb) && d.files.fds[static_cast<int>(op->slot)] < 0) ||
            (op->verb == Verb::Open && d.files.fds[static_cast<int>(op->slot)] >= 0)) {
            std::fprintf(stderr, "kestexplore: the step %s cannot come there\n", describe(*op).c_str());
            return kest::exitProbeUsage;
        }
        d.writes = number > 0 ? number - 1 : 0;
        const Seen &seen = d.run(*op, 0);
        error = seen.error;
        r = error ? -1 : static_cast<long long>(seen.value);
        if (op->verb == Verb::Pread && !error) {
            const std::uint64_t piece = number > 0 ? number : seen.bytes.size() + 1;
            for (std::uint64_t at = 0; at < seen.bytes.size();) {
                const std::uint64_t position = op->offset + at;
                const std::uint64_t end = std::min<std::uint64_t>(seen.bytes.size(), (position / piece + 1) * piece - op->offset);
                digests += (digests.empty() ? "" : ",") + std::to_string(digest(seen.bytes.data() + at, end - at));
                at = end;
            }
        }
    }
    std::copy(std::begin(d.files.fds), std::end(d.files.fds), std::begin(shared.fds));
    std::printf("stepped\t%lld\t%d\t%s\n", r, error, digests.c_str());
    printRan(d);
    return std::fflush(stdout) == 0 ? 0 : kest::exitFailure;
}

// The operations of a request, one a line, up to the line "end" (serving) or the end of
// standard input; false at the end of standard input before any line, or a line that is
// not an operation (said on standard error).
bool readOps(Sequence &ops, bool untilEnd, bool &ended)
{
    std::string text;
    ended = true;
    for (std::string line; std::getline(std::cin, line);) {
        if (untilEnd && line == "end") {
            ended = false;
            break;
        }
        text += line + "\n";
    }
    try {
        ops = parseSequence(text);
    } catch (const std::invalid_argument &e) {
        std::fprintf(stderr, "kestexplore: the operations on standard input: %s\n", e.what());
        return false;
    }
    return true;
}

// Serves requests from standard input until it ends, each written as
//
//     sequence|after-kill TAB URL TAB SECOND-DOOR-URL TAB BEFORE
//     OPERATION ...
//     end
//
// and answered with its lines, as one run of the program would print them; or a step on
// a shared file (see step), NUMBER being the write's or the pieces' there:
//
//     step TAB URL TAB SECOND-DOOR-URL TAB NUMBER
//     OPERATION or remove
//     end
//
// One process
// (one client of the service, its connections and its state) serves them all, as an
// application keeps one client; a kill or a call that does not return ends it.
int serve(Watchdog &watchdog)
{
    Kept kept;
    Files shared; // the shared file of the steps, its descriptors open from step to step
    for (std::string header; std::getline(std::cin, header);) {
        std::vector<std::string> f(1);
        for (char c : header) {
            if (c == '\t') f.emplace_back();
            else f.back() += c;
        }
        Asked r;
        char *end = nullptr;
        if (f.size() != 4 || (f[0] != "sequence" && f[0] != "after-kill" && f[0] != "step") ||
            !kest::remoteUrl(f[1].c_str()) ||
            !kest::remoteUrl(f[2].c_str()) || (r.before = std::strtoul(f[3].c_str(), &end, 10), *end != '\0') ||
            f[3].empty()) {
            std::fprintf(stderr, "kestexplore: not a request: %s\n", oneLine(header).c_str());
            return kest::exitProbeUsage;
        }
        if (f[0] == "step") {
            std::string line, endLine;
            if (!std::getline(std::cin, line) || !std::getline(std::cin, endLine) || endLine != "end") {
                std::fprintf(stderr, "kestexplore: a step is one line and \"end\"\n");
                return kest::exitProbeUsage;
            }
            if (shared.url != f[1]) { // a new shared file: what the last one left open is closed
                Driver d(shared.url, shared.door, watchdog);
                std::copy(std::begin(shared.fds), std::end(shared.fds), std::begin(d.files.fds));
                d.closeLeft();
                shared = Files{f[1], f[2]};
            }
            if (int status = step(shared, line, r.before, watchdog); status != 0) return status;
            continue;
        }
        r.url = f[1];
        r.door = f[2];
        r.afterKill = f[0] == "after-kill";
        bool ended = false;
        if (!readOps(r.ops, true, ended)) return kest::exitProbeUsage;
        if (ended) {
            std::fprintf(stderr, "kestexplore: standard input ended inside a request\n");
            return kest::exitProbeUsage;
        }
        if (r.before > r.ops.size()) {
            std::fprintf(stderr, "kestexplore: the request's history is longer than its operations\n");
            return kest::exitProbeUsage;
        }
        if (int status = runRequest(r, watchdog, &kept); status != 0) return status;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    long limit = 10;
    bool afterKill = false, serving = false;
    std::vector<std::string> urls;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--call-limit" && i + 1 < argc) {
            char *end = nullptr;
            limit = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || limit < 1 || limit > 3600) kest::usage(usageLine);
        } else if (arg == "--after-kill") {
            afterKill = true;
        } else if (arg == "--serve") {
            serving = true;
        } else {
            urls.push_back(arg);
        }
    }
    if (serving ? !urls.empty() || afterKill
                : urls.size() != 2 || !kest::remoteUrl(urls[0].c_str()) || !kest::remoteUrl(urls[1].c_str()))
        kest::usage(usageLine);

    Watchdog watchdog{std::chrono::seconds(limit)};
    if (serving) return serve(watchdog);
    Asked r;
    r.url = urls[0];
    r.door = urls[1];
    r.afterKill = afterKill;
    bool ended = false;
    if (!readOps(r.ops, false, ended)) return kest::exitProbeUsage;
    return runRequest(r, watchdog, nullptr);
}
