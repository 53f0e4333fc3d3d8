// kest-bench-log: the bench's measure of how fast kest reads a server's log. Two uses:
//
//     kest-bench-log patterns
//         prints the expressions of kest's table of log patterns, one a line, as
//         `grep -E -i -f` takes them (POSIX extended syntax with GNU grep's \b, \w and \S);
//     kest-bench-log read FILE
//         reads FILE and picks its lines as kest picks those a daemon's log gained, in
//         pieces of the most kest reads at once, and prints `read BYTES LINES KEPT`.
//
// The bench times both programs on the same file, each a whole process, and compares
// their bytes a second.
#include "run/server_log.hh"
#include "tools/text.hh"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

const char *const usageLine = "usage: kest-bench-log patterns | kest-bench-log read FILE\n";

int usage()
{
    std::fputs(usageLine, stderr);
    return 22;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "patterns" && argc == 2) {
        // RE2's \d is [0-9] to grep; the rest of what the table uses reads the same.
        for (const std::string &e : kest::serverLineExpressions()) std::cout << kest::replaceAll(e, "\\d", "[0-9]") << "\n";
        return std::cout.flush() ? 0 : 1;
    }
    if (verb != "read" || argc != 3) return usage();
    // Read in pieces of the most kest reads of a log at once, each up to its last whole
    // line, into one buffer, as kest reads what a log gained from one look to the next.
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kest-bench-log: cannot read %s\n", argv[2]);
        return 1;
    }
    std::string buffer(kest::ServerLogWatch::readLimit, '\0');
    std::size_t held = 0, bytes = 0, lines = 0, kept = 0;
    for (;;) {
        in.read(buffer.data() + held, static_cast<std::streamsize>(buffer.size() - held));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        bytes += got;
        held += got;
        const bool last = got == 0;
        std::size_t whole = last ? held : std::string_view(buffer.data(), held).rfind('\n') + 1;
        if (whole == 0) whole = held; // a line longer than a piece is read as it stands
        const std::string_view piece(buffer.data(), whole);
        for (const char *p = piece.data(), *end = p + piece.size();
             (p = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))); ++p)
            ++lines;
        kept += kest::serverLinesIn("xrootd", piece).size();
        std::memmove(buffer.data(), buffer.data() + whole, held - whole);
        held -= whole;
        if (last) break;
    }
    if (in.bad()) {
        std::fprintf(stderr, "kest-bench-log: cannot read %s\n", argv[2]);
        return 1;
    }
    std::cout << "read " << bytes << " " << lines << " " << kept << "\n";
    return std::cout.flush() ? 0 : 1;
}
