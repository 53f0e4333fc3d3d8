// The conformance suite as data: one row per case, saying how the file is prepared,
// which probe runs, how it must end, what it must print and what the file must hold.
#pragma once

#include "result.hh"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kest {

// A stretch of a file, as one of the patterns the suite knows.
struct Stretch {
    enum class Pattern {
        Prepared, // bytes [from, from + length) of what the case wrote before the probe
        Index,    // byte i holds i mod 256, i counted from the stretch's start
        Modulo255,// byte i holds i mod 255, i counted from the stretch's start
        Zeros,
    };
    Pattern pattern;
    std::size_t length;
    std::size_t from = 0; // for Prepared
};
using Content = std::vector<Stretch>;

struct Case {
    std::string name;  // unique, e.g. "kesthead-5000-bytes"
    std::string probe;
    std::string what;  // one line: what the case does and what POSIX makes of it
    bool givesUrl = true;     // false: the probe is started without an argument
    long prepare = -1;        // bytes of the prepared pattern written first; -1: no file
    Ending end;               // how the probe must end
    std::string err;          // its standard error; "{url}" stands for the shown URL
    std::optional<Content> content; // what the file must hold; none: no file at all
    bool abandoned = false;   // the file is left open by a killed writer: report it as a note
};

// Every case of the suite, in the order they are listed and reported.
const std::vector<Case> &suiteCases();

// The prepared pattern: byte i holds (131 i + 17) mod 251, unlike any probe's fill.
std::string preparedBytes(std::size_t n);

// The bytes a content stands for, given what was prepared.
std::string expectedBytes(const Content &content, const std::string &prepared);

// The number of bytes a content stands for.
std::size_t contentSize(const Content &content);

// Bytes [offset, offset + len) of what a content stands for, into out.
void expectedRange(const Content &content, const std::string &prepared, std::size_t offset, std::size_t len,
                   char *out);

} // namespace kest
