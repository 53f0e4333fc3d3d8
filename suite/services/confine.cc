#include "services/confine.hh"

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>
#include <sstream>

namespace kest::services {

namespace {

// One directive as written: its physical lines, joined where a line ends in '\'.
struct Directive {
    int firstLine = 0;
    std::vector<std::string> lines;
    std::vector<std::string> words() const
    {
        std::string joined;
        for (std::string l : lines) {
            l.erase(l.find_last_not_of(" \t\r") + 1); // npos + 1: all of a blank line
            if (!l.empty() && l.back() == '\\') l.pop_back();
            joined += l + " ";
        }
        std::istringstream in(joined);
        std::vector<std::string> all;
        for (std::string w; in >> w;) all.push_back(w);
        return all;
    }
};

bool continues(const std::string &line)
{
    std::size_t end = line.find_last_not_of(" \t\r");
    return end != std::string::npos && line[end] == '\\';
}

const std::regex managerName(R"((all|cms|olb|odc)\.manager)"), roleName(R"((all|cms|olb|odc)\.role)");

// Why a directive is left out, "" when it stays.
std::string whyLeftOut(const std::vector<std::string> &w)
{
    if (std::regex_match(w[0], managerName)) return "a server being tried joins no cluster";
    if (std::regex_match(w[0], roleName) && (w.size() < 2 || w[1] != "server"))
        return "kest runs the file as one data server";
    if (w[0] == "xrd.allow") return "only this host may connect";
    if (w[0] == "continue") return "kest tries this one file, without the files it names";
    if (w[0] == "xrd.report" || w[0] == "xrootd.monitor") return "a server being tried reports to no other host";
    return "";
}

// `xrd.protocol [tls] NAME:PORT LIB ...` without its port, so that it is served on the
// server's own port: the port taken away, or "" when the line cannot be rewritten so
// (its name and port on a continued line).
std::string dropProtocolPort(Directive &d)
{
    static const std::regex named(R"(^(\s*xrd\.protocol\s+(tls\s+)?[^\s:\\]+):(\S+))");
    std::smatch m;
    if (!std::regex_search(d.lines.front(), m, named)) return "";
    std::string port = m[3];
    d.lines.front() = m[1].str() + m.suffix().str();
    return port;
}

// What a protocol's own port becomes: "" when it names none, else the change.
std::string confineProtocol(Directive &d, const std::vector<std::string> &w)
{
    const std::size_t name = w.size() > 1 && w[1] == "tls" ? 2 : 1;
    if (w.size() <= name || w[name].find(':') == std::string::npos) return "";
    const bool addsPort = w.size() > name + 1 && w[name + 1] == "+port";
    std::string port = addsPort ? "" : dropProtocolPort(d);
    if (!port.empty()) return "xrd.protocol served on kest's port, not " + port + " (kest's port is the only one)";
    for (std::string &line : d.lines) line.clear();
    return "xrd.protocol left out (kest's port is the only one)";
}

// The directives of a configuration's text, in order.
std::vector<Directive> directives(const std::string &text)
{
    std::vector<Directive> all;
    std::istringstream in(text);
    int number = 0;
    bool open = false;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (!open) all.push_back({number, {}});
        all.back().lines.push_back(line);
        open = continues(line);
    }
    return all;
}

// A size as xrootd reads one: digits, then k, m or g (either case) for KiB, MiB or GiB;
// nothing for what is none or too large.
std::optional<std::uint64_t> sizeOf(const std::string &word)
{
    std::size_t digits = 0;
    while (digits < word.size() && std::isdigit(static_cast<unsigned char>(word[digits]))) ++digits;
    if (digits == 0 || digits > 12 || word.size() > digits + 1) return std::nullopt;
    std::uint64_t n = std::stoull(word.substr(0, digits));
    if (word.size() == digits) return n;
    switch (std::tolower(static_cast<unsigned char>(word.back()))) {
    case 'k': return n << 10;
    case 'm': return n << 20;
    case 'g': return n << 30;
    default: return std::nullopt;
    }
}

} // namespace

ConfinedConfig confineConfig(const std::string &text)
{
    std::vector<Directive> all = directives(text);
    ConfinedConfig out;
    for (Directive &d : all) {
        const std::vector<std::string> w = d.words();
        const std::string at = "line " + std::to_string(d.firstLine) + " ";
        if (!w.empty() && w[0][0] != '#') {
            if (std::string why = whyLeftOut(w); !why.empty()) {
                out.changes.push_back(at + w[0] + " left out (" + why + ")");
                for (std::string &line : d.lines) line.clear();
            } else if (w[0] == "xrd.protocol") {
                if (std::string change = confineProtocol(d, w); !change.empty()) out.changes.push_back(at + change);
            } else if (std::regex_match(w[0], roleName)) {
                out.dataServer = true;
            }
        }
        for (const std::string &line : d.lines) out.text += line + "\n";
    }
    return out;
}

std::vector<std::uint64_t> configuredSizes(const std::string &text)
{
    // Each directive that sets such a size, and the word before its value ("" when the
    // value comes right after the directive).
    static const std::vector<std::pair<std::string, std::string>> setting{
        {"xrd.buffers", "maxbsz"}, {"xrd.network", "buffsz"}, {"xrootd.async", "segsize"}, {"pfc.blocksize", ""}};
    std::vector<std::uint64_t> sizes;
    for (const Directive &d : directives(text)) {
        const std::vector<std::string> w = d.words();
        if (w.empty()) continue;
        for (const auto &[name, key] : setting) {
            if (w[0] != name) continue;
            for (std::size_t i = 1; i < w.size(); ++i) {
                const bool value = key.empty() ? i == 1 : w[i - 1] == key;
                if (!value) continue;
                if (const std::optional<std::uint64_t> n = sizeOf(w[i]);
                    n && *n > 0 && std::find(sizes.begin(), sizes.end(), *n) == sizes.end())
                    sizes.push_back(*n);
            }
        }
    }
    return sizes;
}

} // namespace kest::services
