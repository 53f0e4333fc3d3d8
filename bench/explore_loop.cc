// kest-bench-loop: the bench's measure of kest explore's driver. It has three uses:
//
//     kest-bench-loop draw SEED COUNT [KIND...]
//         prints the sequence kest explore draws from SEED (at most COUNT operations, none
//         that would meet one of the KINDs), without a final `kill`, to run again and again;
//     kest-bench-loop URL SECOND-DOOR-URL < SEQUENCE
//         makes the calls of the sequence through the POSIX layer as kestexplore does (the
//         same descriptors, opens, reads and writes, then every descriptor closed and the
//         whole file read back through a fresh one), with no model, no check, no watchdog
//         and no per-call timing, and prints `ran OPS SECONDS` as kestexplore counts them;
//     kest-bench-loop explore SEED[/K] OPS LENGTH DIR-URL SECOND-DOOR-DIR-URL [KIND...]
//         makes, in this one process, the calls of a run of kest explore from SEED of OPS
//         operations in sequences of at most LENGTH (SEED/K: those of client K of a run
//         shared among several clients, kest explore --clients N, which draws its
//         sequences from the seed and K): the same sequences on the same files
//         kept across sequences (new files in DIR-URL, removed when their last sequence is
//         done), each as above, a `kill` made a close. A KIND is one kest explore found:
//         given as KIND@N (found after N operations), the sequence that found it ends
//         there and those after it keep clear of it, as in kest's run; as KIND alone, all
//         keep clear of it. Prints `ran OPS SECONDS SEQUENCES`.
//
// The bare loop is what the driver costs over the calls themselves: the bench runs both on
// the same sequences and the same server and compares their operations a second. It
// makes each call as the driver does (kestexplore/calls.hh).
#include "explore/generate.hh"
#include "kestexplore/calls.hh"
#include "kestexplore/kinds.hh"
#include "probe_frame.hh"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace kest::kestexplore;
using kest::explore::drawSequence;
using Clock = std::chrono::steady_clock;

const char *const usageLine =
    "usage: kest-bench-loop draw SEED COUNT [KIND...] | kest-bench-loop <url> <second-door-url> < SEQUENCE | "
    "kest-bench-loop explore SEED[/K] OPS LENGTH <dir-url> <second-door-dir-url> [KIND[@N]...]\n";

// A number of the command line, or the usage line.
unsigned long long number(const char *text)
{
    char *end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (*end != '\0' || end == text) kest::usage(usageLine);
    return n;
}

// SEED, or SEED/K: the seed client K (from 1) of a run shared among several clients draws
// its sequences from, as kest explore --clients derives it (client 1's is SEED itself).
unsigned long long seedOf(const char *text)
{
    const std::string s = text;
    const std::size_t slash = s.find('/');
    if (slash == std::string::npos) return number(text);
    const std::string seed = s.substr(0, slash), client = s.substr(slash + 1);
    const unsigned long long k = number(client.c_str());
    if (k == 0) kest::usage(usageLine);
    return kest::explore::shareSeed(number(seed.c_str()), k);
}

int draw(int argc, char **argv)
{
    const unsigned long long seed = number(argv[2]), count = number(argv[3]);
    if (count == 0) kest::usage(usageLine);
    const std::set<std::string> found(argv + 4, argv + argc);
    Sequence ops = drawSequence(seed, count, found);
    // A kill ends the writer's process: a sequence the bench runs again and again ends
    // with its descriptors closed instead.
    if (!ops.empty() && ops.back().verb == Verb::Kill) ops.pop_back();
    std::cout << describe(ops);
    return std::cout.flush() ? 0 : kest::exitFailure;
}

struct Loop {
    Files files;
    std::vector<char> buffer; // every pread reads into it, every pwrite writes from it
    std::size_t ran = 0;

    void run(const Op &op)
    {
        if (buffer.size() < op.length) buffer.resize(op.length, 'k');
        (void)makeCall(files, op, buffer.data(), buffer.data(), [](auto call) { return call(); });
        ++ran;
    }

    // kestexplore's ending: the descriptors still open closed, then the whole file read
    // back through a fresh one in 4 MiB pieces.
    void finish()
    {
        for (Slot s : {Slot::A, Slot::B, Slot::Door}) {
            if (files.fds[static_cast<int>(s)] < 0) continue;
            Op close;
            close.verb = Verb::Close;
            close.slot = s;
            run(close);
        }
        const int fd = XrdPosixXrootd::Open(files.url.c_str(), O_RDONLY, 0, nullptr);
        if (fd < 0) return;
        std::vector<char> piece(4 << 20);
        for (off_t at = 0;;) {
            const ssize_t n = XrdPosixXrootd::Pread(fd, piece.data(), piece.size(), at);
            if (n <= 0) break;
            at += n;
        }
        (void)XrdPosixXrootd::Close(fd);
    }
};

// A run of kest explore's sequences, as the driver that serves them all makes their calls:
// each sequence either goes on with the file the last ones left or begins a new one, as
// kest explore chooses, and its history is only drawn from, never run again.
int explore(int argc, char **argv)
{
    const unsigned long long seed = seedOf(argv[2]), ops = number(argv[3]), length = number(argv[4]);
    const std::string dir = argv[5], doorDir = argv[6];
    if (length == 0 || !kest::remoteUrl(dir.c_str()) || !kest::remoteUrl(doorDir.c_str())) kest::usage(usageLine);
    // Each kind, and after how many operations kest found it (0: from the start).
    std::set<std::string> found;
    std::vector<std::pair<std::string, unsigned long long>> ahead;
    for (int i = 7; i < argc; ++i) {
        const std::string kind = argv[i];
        const std::size_t at = kind.find('@');
        if (at == std::string::npos) found.insert(kind);
        else ahead.emplace_back(kind.substr(0, at), number(argv[i] + at + 1));
    }
    Loop loop;
    std::optional<std::string> file; // the file the last sequences left
    kest::explore::FileHistory history;
    std::uint64_t inRow = 0, files = 0, sequences = 0, done = 0; // done: the operations drawn and run
    const auto removeFile = [&] {
        if (file) (void)XrdPosixXrootd::Unlink((dir + *file).c_str());
        file.reset();
        history = {};
        inRow = 0;
    };
    const auto started = Clock::now();
    for (std::uint64_t n = 0; done < ops; ++n) {
        const std::uint64_t own = kest::explore::sequenceSeed(seed, n);
        if (file && !kest::explore::goesOn(own, inRow)) removeFile();
        kest::explore::Drawn next = kest::explore::drawOn(history, own, std::min<std::uint64_t>(ops - done, length), found, {});
        Sequence &drawn = next.ops;
        if (found.count(killedKind) && !drawn.empty() && drawn.back().verb == Verb::Kill) drawn.pop_back();
        if (drawn.empty() && !file) break;
        if (drawn.empty()) {
            removeFile();
            continue;
        }
        // A sequence in which kest found a kind ended with the operation that showed it, and
        // its file is not gone on with; the sequences after it keep clear of the kind.
        bool ended = false;
        for (auto it = ahead.begin(); it != ahead.end();)
            if (it->second > done && it->second <= done + drawn.size()) {
                drawn.resize(it->second - done);
                found.insert(it->first);
                it = ahead.erase(it);
                ended = true;
            } else {
                ++it;
            }
        // A kill ends the writer's process: here the descriptors are closed instead, and
        // the file is not gone on with, as kest goes on with no killed writer's file.
        const bool killed = drawn.back().verb == Verb::Kill;
        if (!file) file = "kest-bench-loop-" + std::to_string(getpid()) + "-" + std::to_string(++files);
        loop.files.url = dir + *file;
        loop.files.door = doorDir + *file;
        for (const Op &op : drawn)
            if (op.verb != Verb::Kill) loop.run(op);
        loop.finish();
        done += drawn.size();
        ++sequences;
        ++inRow;
        if (killed || ended) removeFile();
        else history = kest::explore::wentOn(std::move(history), std::move(next));
    }
    removeFile();
    std::printf("ran\t%llu\t%.6f\t%llu\n", static_cast<unsigned long long>(done),
                std::chrono::duration<double>(Clock::now() - started).count(), static_cast<unsigned long long>(sequences));
    return std::fflush(stdout) == 0 ? 0 : kest::exitFailure;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::string(argv[1]) == "draw") return draw(argc, argv);
    if (argc >= 7 && std::string(argv[1]) == "explore") return explore(argc, argv);
    if (argc != 3 || !kest::remoteUrl(argv[1]) || !kest::remoteUrl(argv[2])) kest::usage(usageLine);
    Sequence ops;
    try {
        ops = parseSequence(std::string(std::istreambuf_iterator<char>(std::cin), {}));
    } catch (const std::invalid_argument &e) {
        std::fprintf(stderr, "kest-bench-loop: the operations on standard input: %s\n", e.what());
        return kest::exitProbeUsage;
    }
    Loop loop;
    loop.files.url = argv[1];
    loop.files.door = argv[2];
    const auto started = Clock::now();
    for (const Op &op : ops) loop.run(op);
    loop.finish();
    std::printf("ran\t%zu\t%.6f\n", loop.ran, std::chrono::duration<double>(Clock::now() - started).count());
    return std::fflush(stdout) == 0 ? 0 : kest::exitFailure;
}
