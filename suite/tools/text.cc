/*
 * Turns arbitrary bytes into text fit for one line, and reads such text back. decodeUtf8 decides
 * what counts as a character, and escapedPieces builds on it to give one unit per character or
 * stray byte. The one-line, quoting and cutting functions work on those units, which is why they
 * can cut without splitting an escape. The rest replaces marks, pads by character count and
 * formats numbers; nothing here keeps state between calls.
 */
#include "tools/text.hh"

#include <charconv>

namespace kest {

// `i` must lie inside `s`. The lead byte gives the length and the top bits, then each continuation
// byte adds six more: E2 82 AC starts with 2, becomes 0x82, then 0x20AC, length 3.
Decoded decodeUtf8(const std::string &s, std::size_t i)
{
    unsigned char b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len;
    char32_t cp, least;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, least = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, least = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, least = 0x10000;
    } else {
        return {0, 0};
    }
    if (i + len > s.size()) return {0, 0};
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (b & 0x3F);
    }
    // `least` catches the longer overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, len};
}

bool validUtf8(const std::string &text)
{
    for (std::size_t i = 0; i < text.size();) {
        Decoded d = decodeUtf8(text, i);
        if (d.len == 0) return false;
        i += d.len;
    }
    return true;
}

bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

std::string hex(unsigned long v, int digits)
{
    static const char digitChars[] = "0123456789ABCDEF";
    // Filled from the right, so digits beyond the count are dropped: 0x1FF in two digits is "FF".
    std::string out(digits, '0');
    for (int k = digits - 1; k >= 0; --k, v >>= 4) out[k] = digitChars[v & 0xF];
    return out;
}

std::vector<std::string> escapedPieces(const std::string &text)
{
    std::vector<std::string> pieces;
    eachChar(
        text,
        [&](char32_t cp, const std::string &bytes) {
            if (cp == '\n') pieces.push_back("\\n");
            else if (cp == '\t') pieces.push_back("\\t");
            else if (cp == '\r') pieces.push_back("\\r");
            else if (cp < 0x80 && isControl(cp)) pieces.push_back("\\x" + hex(cp, 2));
            else if (isControl(cp)) pieces.push_back("\\u" + hex(cp, 4));
            else pieces.push_back(bytes);
        },
        [&](unsigned char b) { pieces.push_back("\\x" + hex(b, 2)); });
    return pieces;
}

std::string oneLine(const std::string &text)
{
    std::string out;
    for (const std::string &piece : escapedPieces(text)) out += piece;
    return out;
}

std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (const std::string &piece : escapedPieces(text)) {
        // Only a backslash from the text is a piece by itself; one that begins an escape sits in a
        // longer piece and is not doubled.
        if (piece == "\"" || piece == "\\") out += '\\';
        out += piece;
    }
    return out + "\"";
}

// Without an opening quote, `at` and `value` stay as they were. On a later failure `value` holds
// what was read so far.
bool unquoted(const std::string &text, std::size_t &at, std::string &value)
{
    if (at >= text.size() || text[at] != '"') return false;
    value.clear();
    auto hexValue = [&](std::size_t from, std::size_t digits, unsigned long &v) {
        if (from + digits > text.size()) return false;
        v = 0;
        for (std::size_t i = from; i < from + digits; ++i) {
            const char c = text[i];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) return false;
            v = v * 16 + static_cast<unsigned long>(d);
        }
        return true;
    };
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            at = i + 1;
            return true;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++i == text.size()) break;
        unsigned long v = 0;
        switch (text[i]) {
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case 'r': value += '\r'; break;
        case '"': value += '"'; break;
        case '\\': value += '\\'; break;
        case 'x':
            // \xNN gives back one raw byte, so bytes that are not UTF-8 survive the round trip.
            if (!hexValue(i + 1, 2, v)) {
                at = i;
                return false;
            }
            value += static_cast<char>(v);
            i += 2;
            break;
        case 'u':
            // Values below 0x80 are refused because quoted() writes those as \xNN, and surrogates
            // because UTF-8 has no form for them.
            if (!hexValue(i + 1, 4, v) || v < 0x80 || (v >= 0xD800 && v < 0xE000)) {
                at = i;
                return false;
            }
            if (v < 0x800) {
                value += static_cast<char>(0xC0 | (v >> 6));
            } else {
                value += static_cast<char>(0xE0 | (v >> 12));
                value += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
            }
            value += static_cast<char>(0x80 | (v & 0x3F));
            i += 4;
            break;
        default: at = i; return false;
        }
    }
    // The text ended before a closing quote.
    at = text.size();
    return false;
}

std::string joined(const std::vector<std::string> &items)
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return out;
}

std::string joinedWithin(const std::vector<std::string> &pieces, std::size_t maxBytes)
{
    std::size_t total = 0;
    for (const auto &p : pieces) total += p.size();
    std::string out;
    if (total <= maxBytes) {
        for (const auto &p : pieces) out += p;
        return out;
    }
    // Whole pieces are taken while they fit in half the budget. Ten one-byte pieces with a budget
    // of 6 keep three at each end around "[... 4 bytes ...]"; the marker itself is not counted in
    // the budget.
    std::size_t head = 0, used = 0;
    while (head < pieces.size() && used + pieces[head].size() <= maxBytes / 2) used += pieces[head++].size();
    // Stopping at `head` keeps a piece from being shown twice.
    std::size_t tail = pieces.size(), tailUsed = 0;
    while (tail > head && tailUsed + pieces[tail - 1].size() <= maxBytes / 2) tailUsed += pieces[--tail].size();
    for (std::size_t i = 0; i < head; ++i) out += pieces[i];
    out += "[... " + std::to_string(total - used - tailUsed) + " bytes ...]";
    for (std::size_t i = tail; i < pieces.size(); ++i) out += pieces[i];
    return out;
}

std::string oneLineWithin(const std::string &text, std::size_t columns)
{
    std::vector<std::string> pieces = escapedPieces(text);
    std::string out;
    std::size_t used = 0, i = 0;
    for (; i < pieces.size() && used + width(pieces[i]) <= columns; ++i) {
        out += pieces[i];
        used += width(pieces[i]);
    }
    if (i == pieces.size()) return out;
    // "abcdef" in 5 columns first fills up with "abcde", then gives back e, d and c, leaving
    // "ab...".
    while (!out.empty() && used + 3 > columns) { // make room for the dots, a whole piece at a time
        std::size_t last = pieces[--i].size();
        out.erase(out.size() - last);
        used -= width(pieces[i]);
    }
    return out + "...";
}

std::string replaceAll(std::string text, const std::string &mark, const std::string &with)
{
    if (mark.empty()) return text;
    // The search resumes after the inserted text; otherwise a `with` that contains `mark` would be
    // replaced without end.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size()))
        text.replace(at, mark.size(), with);
    return text;
}

std::size_t width(const std::string &s)
{
    std::size_t n = 0;
    // Continuation bytes are skipped, so each character counts once, at its first byte.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string padRight(const std::string &s, std::size_t columns)
{
    std::size_t n = width(s);
    return n >= columns ? s : s + std::string(columns - n, ' ');
}

std::string padLeft(const std::string &s, std::size_t columns)
{
    std::size_t n = width(s);
    return n >= columns ? s : std::string(columns - n, ' ') + s;
}

std::string fixed(double v, int decimals)
{
    char buf[512];
    // to_chars ignores the locale and reports a result too long for the buffer as an error. The
    // largest double has 309 digits before the point, which leaves room for many decimals.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buf, end) : "?";
}

std::string seconds3(double s) { return fixed(s, 3); }

std::string percent(double part, double whole)
{
    // Adding 0.5 before the cut to int rounds to nearest: 2 of 3 gives 67.17, shown as "67 %".
    return whole > 0 ? std::to_string(static_cast<int>(100 * part / whole + 0.5)) + " %" : "-";
}

} // namespace kest
