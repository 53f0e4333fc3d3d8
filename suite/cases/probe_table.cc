/*
 * Turns the rows of probes.def into one constant table, and answers from it which probes there
 * are, what they print and how large they leave a file. The include is expanded inside
 * probeTable() with KEST_PROBE defined to make one ProbeInfo of a row; findProbe() and
 * probeNames() walk that same table in its order. The messages are kept as templates, and their
 * marks are filled in on request.
 */
#include "cases/probe_table.hh"

#include "tools/text.hh"

#include <algorithm>

namespace kest {

namespace {

// The words of probes.def's columns, for the rows below.
namespace column {
using Opens = ProbeInfo::Opens;
constexpr Opens readOnly = Opens::readOnly, readWrite = Opens::readWrite, createTruncate = Opens::createTruncate;
constexpr Ending status(int s) { return Ending{Ending::Kind::Status, s}; }
constexpr Ending signal(int s) { return Ending{Ending::Kind::Signal, s}; }
constexpr SizeAfter grows(std::uint64_t n) { return {SizeAfter::Rule::Grows, n}; }
constexpr SizeAfter atLeast(std::uint64_t n) { return {SizeAfter::Rule::AtLeast, n}; }
constexpr SizeAfter exactly(std::uint64_t n) { return {SizeAfter::Rule::Exactly, n}; }
constexpr SizeAfter kept = grows(0);
} // namespace column

} // namespace

std::uint64_t SizeAfter::of(std::uint64_t size) const
{
    switch (rule) {
    case Rule::Grows: return size + bytes;
    case Rule::AtLeast: return std::max(size, bytes);
    case Rule::Exactly: return bytes;
    }
    return size;
}

std::string ProbeInfo::usageLine() const { return "usage: " + name + " <url>\n"; }

std::string ProbeInfo::openFailureMessage(const std::string &shownUrl) const
{
    return replaceAll(openFailure, "{url}", shownUrl);
}

std::string ProbeInfo::runMessage(std::uint64_t size) const { return replaceAll(runErr, "{size}", std::to_string(size)); }

const std::vector<ProbeInfo> &probeTable()
{
// A tuple, "(0, 22, 255)", as a set's braces.
#define KEST_STATUSES(...) std::set<int>{__VA_ARGS__}
// A row's bare words are looked up in column. Its statuses come in parentheses, so their commas
// don't split the macro's arguments, and next to KEST_STATUSES they become that macro's argument
// list. The bench columns are taken but dropped here.
#define KEST_PROBE(name, firstCall, openFailure, opens, statuses, runEnd, runErr, sizeAfter, closeFailure,            \
                   benchFile, benchMoves, benchBulk, benchBuffer)                                                    \
    {#name, #firstCall, openFailure, column::opens, KEST_STATUSES statuses, column::runEnd, runErr, column::sizeAfter, \
     closeFailure},
    // Built on the first call and kept until the program ends, so the pointers findProbe() gives
    // stay valid.
    static const std::vector<ProbeInfo> table = {
#include "probes.def"
    };
#undef KEST_PROBE
#undef KEST_STATUSES
    return table;
}

const ProbeInfo *findProbe(const std::string &name)
{
    for (const ProbeInfo &p : probeTable())
        if (p.name == name) return &p;
    return nullptr;
}

std::vector<std::string> probeNames()
{
    std::vector<std::string> names;
    for (const ProbeInfo &p : probeTable()) names.push_back(p.name);
    return names;
}

} // namespace kest
