// kest-bench-loop: the bench's measure of kest explore's driver. It has two uses:
//
//     kest-bench-loop draw SEED COUNT [KIND...]
//         prints the sequence kest explore draws from SEED (at most COUNT operations, none
//         that would meet one of the KINDs), without a final `kill`, to run again and again;
//     kest-bench-loop URL SECOND-DOOR-URL < SEQUENCE
//         makes the calls of the sequence through the POSIX layer as kestexplore does (the
//         same descriptors, opens, reads and writes, then every descriptor closed and the
//         whole file read back through a fresh one), with no model, no check, no watchdog
//         and no per-call timing, and prints `ran OPS SECONDS` as kestexplore counts them.
//
// The bare loop is what the driver costs over the calls themselves: the bench runs both on
// the same sequences and the same server and compares their operations a second. It
// makes each call as the driver does (kestexplore/calls.hh).
#include "explore/generate.hh"
#include "kestexplore/calls.hh"
#include "probe_frame.hh"

#include <chrono>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace kest::kestexplore;
using kest::explore::drawSequence;
using Clock = std::chrono::steady_clock;

const char *const usageLine =
    "usage: kest-bench-loop draw SEED COUNT [KIND...] | kest-bench-loop <url> <second-door-url> < SEQUENCE\n";

int draw(int argc, char **argv)
{
    char *end = nullptr;
    const unsigned long long seed = std::strtoull(argv[2], &end, 10);
    if (*end != '\0') kest::usage(usageLine);
    const unsigned long count = std::strtoul(argv[3], &end, 10);
    if (*end != '\0' || count == 0) kest::usage(usageLine);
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

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::string(argv[1]) == "draw") return draw(argc, argv);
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
