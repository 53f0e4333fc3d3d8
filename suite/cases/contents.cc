/*
 * Describes file contents as stretches of known patterns, and writes or checks remote files
 * against them piece by piece. expectedRange is the common source of bytes: writeContent fills
 * outgoing pieces with it, compareRemote computes what each incoming piece should hold, and
 * contentBytes uses it to build a whole file. Both remote operations borrow their buffers from one
 * shared pool and give them back on leaving, also when an exception passes through. A comparison
 * yields the sizes, a sentence on the difference and a small window of bytes around it.
 */
#include "cases/contents.hh"

#include "patterns.hh"
#include "tools/remote.hh"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace kest {

namespace {

using P = Stretch::Pattern;

// Both the modulus and the period: (131 i + 17) mod 251 depends only on i mod 251.
constexpr std::size_t preparedPeriod = 251;

// The prepared pattern from absolute offset `first` on.
void fillPrepared(unsigned char *out, std::size_t n, std::size_t first)
{
    // Only one period is computed and the rest is copied from it, which works from any starting
    // offset. The offset is reduced before the multiplication, so a large one cannot overflow the
    // product: at 6144 it becomes 120, and 15737 mod 251 gives 175.
    const std::size_t one = std::min(n, preparedPeriod);
    for (std::size_t i = 0; i < one; ++i) out[i] = static_cast<unsigned char>((131 * ((first + i) % preparedPeriod) + 17) % preparedPeriod);
    repeatPeriod(out, n, preparedPeriod);
}

// The first byte at which two contents differ: its offset and the two values there.
struct Mismatch {
    std::uint64_t at;
    // Unsigned, so that std::to_string prints 0 to 255 and not a negative char.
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
    // The words "bytes agree" rely on the caller having compared the whole common part: sizes 4096
    // and 1000 with no mismatch mean that the first 1000 agree.
    if (expectedSize != seenSize)
        return "size: " + sizes + " bytes, seen " + std::to_string(seenSize) + " (the first " +
               std::to_string(std::min(expectedSize, seenSize)) + " bytes agree)";
    return "";
}

} // namespace

Content prepared(std::size_t n) { return {{P::Prepared, n, 0}}; }

// Cuts or lengthens a content to n bytes. {Prepared 1000, Zeros 1048, Index 4096} cut to 1500
// becomes {Prepared 1000, Zeros 500}; lengthened to 8000, its last stretch grows by 1856 and goes
// on with its own pattern.
Content resized(const Content &content, std::size_t n)
{
    Content out;
    std::size_t at = 0;
    for (const Stretch &s : content) {
        if (at >= n) break;
        out.push_back(s);
        out.back().length = std::min(s.length, n - at);
        at += out.back().length;
    }
    if (at < n) {
        // An empty content has no last stretch to lengthen, so it grows as zeros.
        if (out.empty()) out.push_back({Stretch::Pattern::Zeros, 0});
        out.back().length += n - at;
    }
    return out;
}

std::size_t contentSize(const Content &content)
{
    std::size_t n = 0;
    for (const Stretch &s : content) n += s.length;
    return n;
}

void expectedRange(const Content &content, std::size_t offset, std::size_t len, char *out)
{
    auto *bytes = reinterpret_cast<unsigned char *>(out);
    std::size_t start = 0; // of the current stretch in the file
    for (const Stretch &s : content) {
        if (len == 0) break;
        std::size_t end = start + s.length;
        if (offset < end) {
            // `in` is the position within the stretch and sets the phase of the pattern, so a
            // slice may begin anywhere: at offset 6000, an Index stretch that starts at 2048
            // continues from 3952, the value 112.
            std::size_t in = offset - start, n = std::min(len, end - offset);
            switch (s.pattern) {
            case P::Prepared: fillPrepared(bytes, n, s.from + in); break;
            case P::Index: fillPeriodic(bytes, n, 256, in); break;
            case P::Modulo255: fillPeriodic(bytes, n, 255, in); break;
            case P::Zeros: std::memset(bytes, 0, n); break;
            }
            bytes += n;
            offset += n;
            len -= n;
        }
        start = end;
    }
}

std::string contentBytes(const Content &content)
{
    std::string out(contentSize(content), '\0');
    expectedRange(content, 0, out.size(), out.data());
    return out;
}

std::string preparedBytes(std::size_t n) { return contentBytes(prepared(n)); }

namespace {

// The buffers of the comparisons, kept from one to the next: files of 10 MB are compared
// a piece at a time, without building either whole, and there are never more buffers
// than comparisons at once, however many threads a run has.
class Buffers {
public:
    struct Pair {
        std::vector<char> seen, expected;
    };
    std::unique_ptr<Pair> take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Allocates only when no pair is free; a reused pair still holds bytes of its last use.
        if (free_.empty()) return std::make_unique<Pair>(Pair{std::vector<char>(1 << 20), std::vector<char>(1 << 20)});
        std::unique_ptr<Pair> p = std::move(free_.back());
        free_.pop_back();
        return p;
    }
    void give(std::unique_ptr<Pair> p)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(std::move(p));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Pair>> free_;
};

Buffers buffers;

} // namespace

void writeContent(const std::string &url, const Content &content, std::uint16_t timeoutSeconds)
{
    // The destructor returns the pair even if the write throws.
    struct Lent {
        std::unique_ptr<Buffers::Pair> pair = buffers.take();
        ~Lent() { buffers.give(std::move(pair)); }
    } lent;
    writeRemoteInPieces(
        url, contentSize(content), lent.pair->expected,
        [&](std::uint64_t offset, std::size_t n, char *into) { expectedRange(content, offset, n, into); }, timeoutSeconds);
}

Comparison compareRemote(const std::string &url, const Content &content, std::uint16_t timeoutSeconds)
{
    struct Lent {
        std::unique_ptr<Buffers::Pair> pair = buffers.take();
        ~Lent() { buffers.give(std::move(pair)); }
    } lent;
    std::vector<char> &seen = lent.pair->seen, &expected = lent.pair->expected;
    const std::size_t expectedSize = contentSize(content);
    std::optional<Mismatch> first;
    Comparison c;
    c.expectedSize = expectedSize;
    // The bytes seen where the window will be: around the first mismatch, or, where the
    // sizes alone differ, before the end of the shorter.
    std::string tail;
    std::uint64_t tailOffset = 0;
    c.seenSize = readRemoteInPieces(
        url, seen,
        [&](std::uint64_t offset, const char *data, std::size_t n) {
            // After the first mismatch the remaining pieces are ignored, but the read still
            // supplies the full size.
            if (first) return;
            const std::size_t keep = std::min<std::size_t>(n, 64);
            tail.assign(data + n - keep, keep);
            tailOffset = offset + n - keep;
            // Bytes past the expected end have nothing to be compared with; they count only
            // through the size.
            if (offset >= expectedSize) return;
            std::size_t m = std::min<std::uint64_t>(n, expectedSize - offset);
            expectedRange(content, offset, m, expected.data());
            auto mm = std::mismatch(data, data + m, expected.data());
            if (mm.first == data + m) return;
            first = Mismatch{offset + (mm.first - data), static_cast<unsigned char>(*mm.second),
                             static_cast<unsigned char>(*mm.first)};
            // Starts one 16-byte row before the row of the mismatch: byte 5000 gives 4992 - 16 =
            // 4976. The test for 16 keeps the unsigned subtraction from wrapping, and the start
            // stays within this piece, the only data at hand.
            const std::uint64_t from = std::max<std::uint64_t>(offset, (first->at & ~std::uint64_t(15)) - (first->at >= 16 ? 16 : 0));
            const std::size_t len = std::min<std::uint64_t>(48, offset + n - from);
            c.window = ByteWindow{from, "", std::string(data + (from - offset), len)};
        },
        timeoutSeconds);
    c.difference = describeDifference(first, expectedSize, c.seenSize);
    // With 10000 bytes expected and 6000 seen in one piece, the tail starts at 5936 and the window
    // at 5984, so it holds the last 16 bytes seen beside 48 expected ones.
    if (!first && c.seenSize != expectedSize) {
        const std::uint64_t common = std::min<std::uint64_t>(expectedSize, c.seenSize);
        const std::uint64_t from = std::max<std::uint64_t>(tailOffset, (common & ~std::uint64_t(15)) - (common >= 16 ? 16 : 0));
        const std::size_t have = from < tailOffset + tail.size() ? tailOffset + tail.size() - from : 0;
        c.window = ByteWindow{from, "", tail.substr(from - tailOffset, std::min<std::size_t>(have, 48))};
    }
    // The expected side is filled only as far as the expected content reaches, and stays empty for
    // a window beyond its end.
    if (c.window && c.window->offset < expectedSize) {
        const std::size_t len = std::min<std::uint64_t>(48, expectedSize - c.window->offset);
        c.window->expected.resize(len);
        expectedRange(content, c.window->offset, len, c.window->expected.data());
    }
    return c;
}

} // namespace kest
