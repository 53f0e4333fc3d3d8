#include "services/confine.hh"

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
        for (const std::string &l : lines) joined += (l.empty() || l.back() != '\\' ? l : l.substr(0, l.size() - 1)) + " ";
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

// Why a directive is left out, "" when it stays.
std::string whyLeftOut(const std::vector<std::string> &w)
{
    static const std::regex manager(R"((all|cms|olb|odc)\.manager)"), role(R"((all|cms|olb|odc)\.role)");
    if (std::regex_match(w[0], manager)) return "a server being tried joins no cluster";
    if (std::regex_match(w[0], role) && (w.size() < 2 || w[1] != "server"))
        return "kest runs the file as one data server";
    if (w[0] == "xrd.allow") return "only this host may connect";
    if (w[0] == "continue") return "kest tries this one file, without the files it names";
    if (w[0] == "xrd.report" || w[0] == "xrootd.monitor") return "a server being tried reports to no other host";
    if (w[0] == "xrd.protocol" && w.size() > 2 && w[2] == "+port") return "kest's port is the only one";
    if (w[0] == "xrd.protocol" && w.size() > 3 && w[1] == "tls" && w[3] == "+port") return "kest's port is the only one";
    return "";
}

// `xrd.protocol [tls] NAME:PORT LIB ...` without its port: served on the server's own
// port. Returns the port taken away, "" when the directive names none.
std::string dropProtocolPort(Directive &d)
{
    static const std::regex named(R"(^(\s*xrd\.protocol\s+(tls\s+)?[^\s:\\]+):(\S+))");
    std::smatch m;
    for (std::string &line : d.lines)
        if (std::regex_search(line, m, named)) {
            std::string port = m[3];
            line = m[1].str() + m.suffix().str();
            return port;
        }
    return "";
}

} // namespace

ConfinedConfig confineConfig(const std::string &text)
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
    ConfinedConfig out;
    for (Directive &d : all) {
        const std::vector<std::string> w = d.words();
        const std::string at = "line " + std::to_string(d.firstLine) + " ";
        if (!w.empty() && w[0][0] != '#') {
            if (std::string why = whyLeftOut(w); !why.empty()) {
                out.changes.push_back(at + w[0] + " left out (" + why + ")");
                for (std::string &line : d.lines) line.clear();
            } else if (w[0] == "xrd.protocol") {
                if (std::string port = dropProtocolPort(d); !port.empty())
                    out.changes.push_back(at + "xrd.protocol served on kest's port, not " + port +
                                          " (kest's port is the only one)");
            } else if (std::regex_match(w[0], std::regex(R"((all|cms|olb|odc)\.role)"))) {
                out.dataServer = true;
            }
        }
        for (const std::string &line : d.lines) out.text += line + "\n";
    }
    return out;
}

} // namespace kest::services
