// Text for people and tools: what every output of kest (each report format, the runner's
// reasons, the URLs it shows) uses to read UTF-8, to keep a value on one safe line, and
// to lay out columns and numbers.
//
// Everything kest shows comes from probes and from the service under test, so any
// string may hold line breaks, control bytes, quotes or bytes that are not UTF-8. One
// escaping rule serves every one-line output: line breaks and tabs as \n \t \r, other
// control characters as \xNN (C0 and DEL) or \uNNNN (C1), bytes that are not UTF-8 as
// \xNN, hex digits in upper case.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kest {

// ---- UTF-8 ---------------------------------------------------------------------------

// The code point of the well-formed UTF-8 sequence starting at s[i] and its length in
// bytes; length 0 when none starts there (a stray continuation byte, a sequence cut
// short, an overlong form, a surrogate, or a value beyond U+10FFFF).
struct Decoded {
    char32_t cp;
    std::size_t len;
};
Decoded decodeUtf8(const std::string &s, std::size_t i);

// Whether `text` is well-formed UTF-8 throughout.
bool validUtf8(const std::string &text);

// Calls emit(cp, bytes) for each well-formed character of s and bad(byte) for each byte
// that is not part of one.
template <typename Emit, typename Bad> void eachChar(const std::string &s, Emit emit, Bad bad)
{
    for (std::size_t i = 0; i < s.size();) {
        Decoded d = decodeUtf8(s, i);
        if (d.len == 0) {
            bad(static_cast<unsigned char>(s[i]));
            ++i;
        } else {
            emit(d.cp, s.substr(i, d.len));
            i += d.len;
        }
    }
}

// C0 controls, DEL and C1 controls.
bool isControl(char32_t cp);

// `v` as `digits` upper-case hex digits.
std::string hex(unsigned long v, int digits);

// ---- one safe line ---------------------------------------------------------------------

// `text` in pieces of one character each, escaped where it could break or garble a line
// (see above). Joined, they make oneLine(text); a cut between pieces never splits an
// escape or a character.
std::vector<std::string> escapedPieces(const std::string &text);

// `text` on one line, escaped; always valid UTF-8.
std::string oneLine(const std::string &text);

// oneLine in double quotes, with '"' and '\' escaped too, so that empty and blank values
// are visible: "a\x1B[31m\xFF\n".
std::string quoted(const std::string &text);

// The value of a quoted word as quoted() writes it, starting at text[at] (the opening
// '"'): each escape read back (\n \t \r \" \\ \xNN \uNNNN). `at` moves past the closing
// '"'. False, with `at` where the trouble is, when no such word starts there.
bool unquoted(const std::string &text, std::size_t &at, std::string &value);

// The pieces joined, cut in the middle when longer than `maxBytes`, keeping about half of
// the budget at each end: "head[... N bytes ...]tail".
std::string joinedWithin(const std::vector<std::string> &pieces, std::size_t maxBytes);

// oneLine(text), cut to at most `columns` characters with "..." at its end when longer.
std::string oneLineWithin(const std::string &text, std::size_t columns);

// The items in words: "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string> &items);

// ---- placeholders -------------------------------------------------------------------------

// `text` with every occurrence of `mark` (a "{placeholder}") replaced by `with`, from left
// to right; what `with` brings in is never replaced in turn. An empty mark changes nothing.
std::string replaceAll(std::string text, const std::string &mark, const std::string &with);

// ---- layout ------------------------------------------------------------------------------

// Columns a (valid UTF-8) string takes: one per character.
std::size_t width(const std::string &s);
std::string padRight(const std::string &s, std::size_t columns);
std::string padLeft(const std::string &s, std::size_t columns);

// A number with a fixed count of decimals, whatever the process's locale: "?" when it
// cannot be written.
std::string fixed(double v, int decimals);

// Seconds with three decimals: "0.031".
std::string seconds3(double s);

// `part` of `whole` in whole percent: "83 %"; "-" when `whole` is none.
std::string percent(double part, double whole);

} // namespace kest
