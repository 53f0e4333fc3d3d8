/*
 * Holds the table of suite cases and turns the content a case expects into real bytes. A content
 * is a list of stretches laid end to end, so a stretch's place in the file is the sum of the
 * lengths before it. expectedBytes builds the whole file in memory, while expectedRange produces
 * just one slice of it. Both take Prepared stretches from a string the caller passes in, which
 * preparedBytes can make.
 */
#include "cases.hh"

#include "patterns.hh"

#include <algorithm>
#include <cstring>

namespace kest {

namespace {

using P = Stretch::Pattern;

Ending status(int s) { return Ending{Ending::Kind::Status, s}; }
Ending signal(int s) { return Ending{Ending::Kind::Signal, s}; }

// One stretch from offset 0. With n = 0 it still stands for a file that exists and is empty,
// unlike std::nullopt, which stands for no file.
Content prepared(std::size_t n) { return {{P::Prepared, n, 0}}; }

std::vector<Case> buildCases()
{
    // The order here is the order in which the usage cases are appended.
    const char *probes[] = {"kesthead", "kestreverse", "kestpatch", "kesttail",
                            "kestcut",  "kestpare",    "kestgrow",  "kestkill"};
    // The rows are aggregates, so their values follow the order of Case's fields. A content's
    // lengths have to add up to the final file size: kestpatch-10000-bytes has 2048 + 4096 + 3856
    // = 10000, and its last stretch starts at 6144 = 2048 + 4096, so the bytes after the overwrite
    // keep their old values. In kestpatch-1000-bytes the gap is 2048 - 1000 = 1048 zeros.
    std::vector<Case> cases = {
        // Reads: the file is only read, so it must be left exactly as it was.
        {"kesthead-0-bytes", "kesthead", "empty file: a read of 0 bytes returns 0, then a good close", true, 0,
         status(0), "", prepared(0)},
        {"kesthead-1-byte", "kesthead", "1-byte file: asks for 0 bytes (half the size), gets 0", true, 1, status(0), "",
         prepared(1)},
        {"kesthead-1025-bytes", "kesthead", "1025-byte file: asks for 1024 bytes at 0 and gets all of them", true, 1025,
         status(0), "", prepared(1025)},
        {"kesthead-5000-bytes", "kesthead", "5000-byte file: asks for 1024 bytes at 0 and gets all of them", true, 5000,
         status(0), "", prepared(5000)},
        {"kesthead-missing", "kesthead", "missing file: the read-only open fails", true, -1, status(255), "",
         std::nullopt},

        {"kestreverse-0-bytes", "kestreverse", "empty file: no read, a good close", true, 0, status(0), "",
         prepared(0)},
        {"kestreverse-16384-bytes", "kestreverse", "two whole blocks: one full read at 8192", true, 16384, status(0),
         "", prepared(16384)},
        {"kestreverse-20000-bytes", "kestreverse", "3616 bytes at 16384, then 8192 at 8192, each read non-empty", true,
         20000, status(0), "", prepared(20000)},
        {"kestreverse-100000-bytes", "kestreverse", "twelve reads from 98304 down to 8192, each non-empty", true,
         100000, status(0), "", prepared(100000)},
        {"kestreverse-missing", "kestreverse", "missing file: the stat fails and names the file", true, -1,
         status(255), "error: file {url} does not exist!\n", std::nullopt},

        // Writes into an existing file: nothing created, nothing emptied.
        {"kestpatch-10000-bytes", "kestpatch", "overwrite at 2048: all 4096 bytes written, the rest kept", true,
         10000, status(0), "nwrite=4096\n",
         Content{{P::Prepared, 2048, 0}, {P::Index, 4096}, {P::Prepared, 10000 - 6144, 6144}}},
        {"kestpatch-1000-bytes", "kestpatch", "write past the end at 2048: the gap reads as zeros", true, 1000,
         status(0), "nwrite=4096\n", Content{{P::Prepared, 1000, 0}, {P::Zeros, 1048}, {P::Index, 4096}}},
        {"kestpatch-missing", "kestpatch", "missing file: the open does not create it", true, -1, status(255),
         "open failed\n", std::nullopt},
        {"kesttail-0-bytes", "kesttail", "write at the end of an empty file", true, 0, status(0), "offset=0\n",
         Content{{P::Modulo255, 4096}}},
        {"kesttail-10000-bytes", "kesttail", "write at the end (10000): the file grows by one block", true, 10000,
         status(0), "offset=10000\n", Content{{P::Prepared, 10000, 0}, {P::Modulo255, 4096}}},
        {"kesttail-missing", "kesttail", "missing file: the open does not create it", true, -1, status(255), "",
         std::nullopt},

        // Resizes: the first kilobyte survives the cut, the shrink discards, the extension reads as zeros.
        {"kestcut-new-file", "kestcut", "10 MB written, cut to 2 MB, 10 MB written again at 1024", true, -1,
         status(0), "", Content{{P::Index, 1024}, {P::Index, 10000000}}},
        {"kestcut-longer-file", "kestcut", "the same on a 12 MB file, which the open empties first", true, 12000000,
         status(0), "", Content{{P::Index, 1024}, {P::Index, 10000000}}},
        {"kestpare-new-file", "kestpare", "9,999,999 bytes written, shrunk to 65,536", true, -1, status(0), "",
         Content{{P::Modulo255, 65536}}},
        {"kestgrow-new-file", "kestgrow", "4096 bytes written, extended to 1,000,000: the rest reads as zeros", true,
         -1, status(0), "", Content{{P::Modulo255, 4096}, {P::Zeros, 1000000 - 4096}}},
        {"kestgrow-longer-file", "kestgrow", "the same on a 2 MB file, which the open empties first", true, 2000000,
         status(0), "", Content{{P::Modulo255, 4096}, {P::Zeros, 1000000 - 4096}}},

        // A writer that dies with its file open.
        {"kestkill-abandoned", "kestkill",
         "1024 bytes written, then SIGKILL with the file open: what the service keeps", true, -1, signal(9), "",
         Content{{P::Index, 1024}}, true},
    };
    // These cases prepare no file and expect none, since the probe is given no URL to work on.
    for (const char *probe : probes)
        cases.push_back(Case{std::string(probe) + "-usage", probe, "no URL: the usage line and status 22", false, -1,
                             status(22), "usage: " + std::string(probe) + " <url>\n", std::nullopt});
    return cases;
}

} // namespace

const std::vector<Case> &suiteCases()
{
    // Built once, at the first call, with the initialization guarded by the language against
    // concurrent callers; the reference stays valid until the program exits.
    static const std::vector<Case> cases = buildCases();
    return cases;
}

std::string preparedBytes(std::size_t n)
{
    // One period of 251 bytes, then doubling copies of the filled prefix.
    std::string s(n, '\0');
    // For n below 251 this is all of the string, and for n = 0 neither loop runs. The first bytes
    // are 17, 148 and 28 (279 mod 251).
    std::size_t done = std::min<std::size_t>(n, 251);
    for (std::size_t i = 0; i < done; ++i) s[i] = static_cast<char>((131 * i + 17) % 251);
    // The filled part is a multiple of 251 whenever a copy starts, so copies of the prefix stay in
    // phase. For n = 1000 it grows from 251 to 502 to 1000, the last copy being cut to 498 bytes.
    // A chunk is at most as long as the filled part, so source and target do not overlap, as
    // memcpy requires.
    while (done < n) {
        std::size_t chunk = std::min(done, n - done);
        std::memcpy(&s[done], s.data(), chunk);
        done += chunk;
    }
    return s;
}

std::size_t contentSize(const Content &content)
{
    std::size_t n = 0;
    for (const Stretch &s : content) n += s.length;
    return n;
}

// Walks the stretches and moves offset, len and out forward past each piece it writes. For
// kestpatch-10000-bytes, 100 bytes from 2000 are 48 prepared bytes up to 2048, then Index values 0
// to 51. A range that runs past the content's end leaves the rest of out untouched.
void expectedRange(const Content &content, const std::string &prepared, std::size_t offset, std::size_t len,
                   char *out)
{
    std::size_t start = 0; // of the current stretch in the file
    for (const Stretch &s : content) {
        if (len == 0) break;
        std::size_t end = start + s.length;
        if (offset < end) {
            // offset is not below start here: an earlier stretch either ended at or before it, or
            // moved it up to its own end.
            std::size_t in = offset - start, n = std::min(len, end - offset);
            switch (s.pattern) {
            // Nothing checks the length, so prepared has to reach at least s.from + in + n bytes.
            case P::Prepared: std::memcpy(out, prepared.data() + s.from + in, n); break;
            case P::Index:
                for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((in + i) % 256);
                break;
            case P::Modulo255:
                for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((in + i) % 255);
                break;
            case P::Zeros: std::memset(out, 0, n); break;
            }
            out += n;
            offset += n;
            len -= n;
        }
        start = end;
    }
}

std::string expectedBytes(const Content &content, const std::string &prepared)
{
    std::string out;
    for (const Stretch &s : content) {
        std::size_t at = out.size();
        // The new bytes are zeros already, which is why the Zeros case below has nothing to do.
        out.resize(at + s.length, '\0');
        switch (s.pattern) {
        // prepared has to hold from + length bytes, because replace() inserts only what is there
        // and a shorter source would shrink out and shift the stretches after it.
        case P::Prepared: out.replace(at, s.length, prepared, s.from, s.length); break;
        case P::Index: fillIndex(&out[at], s.length); break;
        case P::Modulo255: fillModulo255(&out[at], s.length); break;
        case P::Zeros: break;
        }
    }
    return out;
}

} // namespace kest
