// What a file holds, as the suite describes it: stretches of the patterns it knows. One
// way to expand a content into bytes and one way to compare a remote file against it,
// used to prepare the cases' files, to check them and to word the notes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cases/result.hh"

namespace kest {

// A stretch of a file, as one of the patterns the suite knows.
struct Stretch {
    enum class Pattern {
        Prepared, // bytes [from, from + length) of the prepared pattern
        Index,    // byte i holds i mod 256, i counted from the stretch's start
        Modulo255,// byte i holds i mod 255, i counted from the stretch's start
        Zeros,
    };
    Pattern pattern;
    std::size_t length;
    std::size_t from = 0; // for Prepared
};
using Content = std::vector<Stretch>;

// The prepared pattern, what the suite writes into a file before a probe runs: byte i
// holds (131 i + 17) mod 251, unlike any probe's fill.
Content prepared(std::size_t n);

// The number of bytes a content stands for.
std::size_t contentSize(const Content &content);

// The content cut at `n` bytes, or with its last stretch carried on to `n` (zeros when it
// has none).
Content resized(const Content &content, std::size_t n);

// Bytes [offset, offset + len) of what a content stands for, into out.
void expectedRange(const Content &content, std::size_t offset, std::size_t len, char *out);

// All the bytes a content stands for.
std::string contentBytes(const Content &content);

// The prepared pattern's first n bytes.
std::string preparedBytes(std::size_t n);

// How a remote file compares with a content.
struct Comparison {
    std::uint64_t expectedSize = 0, seenSize = 0;
    // The first difference in words ("first difference at byte 2049: expected 1, seen 0",
    // "size: expected 10 bytes, seen 8 (the first 8 bytes agree)"); empty when they agree.
    std::string difference;
    // The bytes around it, when there is one: up to 48, from a multiple of 16.
    std::optional<ByteWindow> window;
};

// Creates the file at `url` (or empties it) with what `content` stands for, a piece at a
// time, never all of it in memory.
void writeContent(const std::string &url, const Content &content, std::uint16_t timeoutSeconds = 0);

// Reads the file at `url` a piece at a time and compares it with `content`; requests
// wait at most `timeoutSeconds` (0: the client library's own bound). Throws RemoteError
// when the file cannot be read.
Comparison compareRemote(const std::string &url, const Content &content, std::uint16_t timeoutSeconds = 0);

} // namespace kest
