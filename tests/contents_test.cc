// What a file must hold, expanded into bytes, written and compared, on local files
// (file:// URLs, which the client library reads and writes itself).
#include "harness.hh"
#include "cases/contents.hh"

#include <fstream>

namespace kest::test {
namespace {

using P = Stretch::Pattern;

// The bytes of each pattern as the suite defines them, byte by byte.
std::string preparedFrom(std::size_t from, std::size_t n)
{
    std::string s;
    for (std::size_t i = from; i < from + n; ++i) s += static_cast<char>((131 * i + 17) % 251);
    return s;
}

std::string periodic(std::size_t n, unsigned period)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i % period);
    return s;
}

// A content of every pattern, stretches of lengths that are no multiple of their period.
const Content mixed = {{P::Prepared, 300, 0}, {P::Index, 700}, {P::Modulo255, 300}, {P::Zeros, 50}, {P::Prepared, 100, 1000}};
const std::string mixedBytes =
    preparedFrom(0, 300) + periodic(700, 256) + periodic(300, 255) + std::string(50, '\0') + preparedFrom(1000, 100);

TEST(Content, StandsForItsStretchesInOrder)
{
    EXPECT_EQ(contentSize(mixed), mixedBytes.size());
    EXPECT_TRUE(sameBytes(mixedBytes, contentBytes(mixed)));
    EXPECT_TRUE(sameBytes(preparedFrom(0, 5000), preparedBytes(5000)));
    EXPECT_EQ(contentSize({}), 0u);
    EXPECT_EQ(contentBytes({}), "");
}

// Any range, within a stretch or across several, is the same bytes as the whole has there.
TEST(Content, AnyRangeIsThatPartOfTheWhole)
{
    for (std::size_t offset : {0, 1, 299, 300, 301, 999, 1000, 1299, 1300, 1349, 1350, 1449})
        for (std::size_t len : {0, 1, 2, 255, 256, 700, 1450}) {
            const std::size_t n = std::min(len, mixedBytes.size() - offset);
            std::string range(n, '\x7f');
            expectedRange(mixed, offset, n, range.data());
            EXPECT_TRUE(sameBytes(mixedBytes.substr(offset, n), range)) << "offset " << offset << ", " << n << " bytes";
        }
}

class LocalFiles : public ::testing::Test {
protected:
    std::string url(const std::string &name) const { return "file://" + dir.path() + "/" + name; }
    std::string put(const std::string &name, const std::string &bytes) const
    {
        std::ofstream(dir.path() + "/" + name, std::ios::binary) << bytes;
        return url(name);
    }
    TempDir dir{"kest-contents"};
};

TEST_F(LocalFiles, WrittenContentReadsBackWhole)
{
    // More than one piece of the writer's buffer.
    const Content big = {{P::Index, (1 << 20) + 77}, {P::Prepared, (1 << 20) + 5, 3}, {P::Zeros, 10}};
    writeContent(url("big"), big);
    EXPECT_TRUE(sameBytes(contentBytes(big), slurp(dir.path() + "/big")));
    // A file that was longer is emptied first.
    put("shorter", std::string(5000, 'x'));
    writeContent(url("shorter"), prepared(100));
    EXPECT_TRUE(sameBytes(preparedBytes(100), slurp(dir.path() + "/shorter")));
}

// A file against what it must hold: `bytes` of `content`, changed as the test says.
struct Compared {
    const char *name;
    Content content;
    std::string bytes; // the file
    std::string difference;
    std::uint64_t windowOffset; // when there is a difference
    std::string windowExpected, windowSeen;
};

class CompareRemote : public LocalFiles, public ::testing::WithParamInterface<Compared> {};

TEST_P(CompareRemote, SaysTheFirstDifferenceAndShowsTheBytesAround)
{
    const Compared &c = GetParam();
    const Comparison seen = compareRemote(put("file", c.bytes), c.content, 5);
    EXPECT_EQ(seen.expectedSize, contentSize(c.content));
    EXPECT_EQ(seen.seenSize, c.bytes.size());
    EXPECT_EQ(seen.difference, c.difference);
    if (c.difference.empty()) {
        EXPECT_FALSE(seen.window.has_value());
        return;
    }
    ASSERT_TRUE(seen.window.has_value());
    EXPECT_EQ(seen.window->offset, c.windowOffset);
    EXPECT_TRUE(sameBytes(c.windowExpected, seen.window->expected));
    EXPECT_TRUE(sameBytes(c.windowSeen, seen.window->seen));
}

std::string changedAt(std::string bytes, std::size_t at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    return bytes;
}

const std::string p1000 = preparedFrom(0, 1000);
const std::string p1010 = p1000 + "0123456789";
const Content c1000 = prepared(1000);

std::string byteAt(const std::string &bytes, std::size_t at)
{
    return std::to_string(static_cast<unsigned char>(bytes[at]));
}

INSTANTIATE_TEST_SUITE_P(
    Files, CompareRemote,
    ::testing::Values(
        Compared{"Same", c1000, p1000, "", 0, "", ""},
        Compared{"BothEmpty", {}, "", "", 0, "", ""},
        Compared{"FirstByte", c1000, changedAt(p1000, 0),
                 "first difference at byte 0: expected " + byteAt(p1000, 0) + ", seen " + byteAt(changedAt(p1000, 0), 0),
                 0, p1000.substr(0, 48), changedAt(p1000, 0).substr(0, 48)},
        // From the multiple of 16 before the one that holds it: 976 for byte 999.
        Compared{"LastByte", c1000, changedAt(p1000, 999),
                 "first difference at byte 999: expected " + byteAt(p1000, 999) + ", seen " +
                     byteAt(changedAt(p1000, 999), 999),
                 976, p1000.substr(976), changedAt(p1000, 999).substr(976)},
        Compared{"MiddleByte", c1000, changedAt(p1000, 500),
                 "first difference at byte 500: expected " + byteAt(p1000, 500) + ", seen " +
                     byteAt(changedAt(p1000, 500), 500),
                 480, p1000.substr(480, 48), changedAt(p1000, 500).substr(480, 48)},
        Compared{"Shorter", c1000, p1000.substr(0, 600), "size: expected 1000 bytes, seen 600 (the first 600 bytes agree)",
                 576, p1000.substr(576, 48), p1000.substr(576, 24)},
        Compared{"Longer", c1000, p1010, "size: expected 1000 bytes, seen 1010 (the first 1000 bytes agree)", 976,
                 p1000.substr(976), p1010.substr(976)},
        Compared{"Empty", c1000, "", "size: expected 1000 bytes, seen 0 (the first 0 bytes agree)", 0,
                 p1000.substr(0, 48), ""},
        Compared{"NoneExpected", {}, "abc", "size: expected 0 bytes, seen 3 (the first 0 bytes agree)", 0, "", "abc"},
        Compared{"ShorterAndDifferent", c1000, changedAt(p1000.substr(0, 500), 10),
                 "first difference at byte 10: expected " + byteAt(p1000, 10) + ", seen " +
                     byteAt(changedAt(p1000, 10), 10) + " (size: expected 1000, seen 500)",
                 0, p1000.substr(0, 48), changedAt(p1000, 10).substr(0, 48)}),
    [](const auto &info) { return std::string(info.param.name); });

// A file of several pieces of the reader's buffer is compared in whole: a difference in a
// later piece, at its first byte or at the file's last, is found.
TEST_F(LocalFiles, ADifferenceInALaterPieceIsFound)
{
    const std::size_t size = 3 * (1 << 20) + 5;
    const std::string expected = preparedFrom(0, size);
    for (std::size_t at : {std::size_t(1) << 20, 2 * (std::size_t(1) << 20) - 1, size - 1}) {
        const std::string bytes = changedAt(expected, at);
        const Comparison seen = compareRemote(put("big", bytes), prepared(size), 5);
        EXPECT_EQ(seen.difference, "first difference at byte " + std::to_string(at) + ": expected " +
                                       byteAt(expected, at) + ", seen " + byteAt(bytes, at));
        ASSERT_TRUE(seen.window.has_value());
        EXPECT_EQ(seen.window->offset % 16, 0u);
        ASSERT_LE(seen.window->offset, at);
        ASSERT_GT(seen.window->offset + seen.window->seen.size(), at);
        EXPECT_EQ(seen.window->seen[at - seen.window->offset], bytes[at]);
        EXPECT_EQ(seen.window->expected[at - seen.window->offset], expected[at]);
    }
}

} // namespace
} // namespace kest::test
