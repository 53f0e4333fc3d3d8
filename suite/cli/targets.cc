/*
 * Reads targets from a file and gives names to those that have none. readTargetsFile appends to
 * the caller's list, with an empty name where a line holds only a URL; nameTargets then fills the
 * gaps, and needs the complete list to keep names unique. Both return "" on success and the reason
 * as text otherwise.
 */
#include "cli/targets.hh"

#include "tools/small_file.hh"
#include "tools/url.hh"

#include <cctype>
#include <set>
#include <sstream>

namespace kest {

namespace {

// The name of an operator's configuration file without its folder and extension
// ("site" for /etc/xrootd/site.cfg), its characters fit for a target's name.
std::string stemOf(const std::string &path)
{
    // Without a '/', rfind gives npos and npos + 1 is 0, so the whole path is the name.
    std::string name = path.substr(path.rfind('/') + 1);
    // Only the last extension goes: "site.test.cfg" gives "site.test". A dot in front is kept, as
    // cutting there would leave nothing of ".cfg".
    if (const std::size_t dot = name.rfind('.'); dot != 0 && dot != std::string::npos) name.resize(dot);
    std::string clean;
    for (char c : name) clean += goodTargetName(std::string(1, c)) ? c : '_';
    return clean.empty() ? "server-config" : clean.substr(0, 64);
}

// "host:port" of a URL, without its user part: the name of a target given by URL alone.
std::string hostOf(const std::string &url)
{
    std::string name;
    // Other characters are dropped, not replaced: a hostPort of "[::1]:1094" gives "::1:1094".
    for (char c : splitUrl(url).hostPort)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':') name += c;
    return name.empty() ? "url" : name.substr(0, 64);
}

} // namespace

bool goodTargetName(const std::string &name)
{
    if (name.empty() || name.size() > 64) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-' && c != ':') return false;
    return true;
}

std::string readTargetsFile(const std::string &path, std::vector<TargetChoice> &into)
{
    std::string text;
    if (std::string why = readSmallFile(path, "the targets file " + shownWord(path), "a file of targets, one per line",
                                        maxTargetsFileBytes, "more than a targets file holds", text);
        !why.empty())
        return why;
    std::istringstream in(text);
    // `into` may already hold targets, so an empty file shows only as a list that did not grow.
    const std::size_t before = into.size();
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = shownWord(path) + ":" + std::to_string(number) + ": ";
        if (line.size() > maxTargetLineBytes)
            return where + "the line is longer than " + std::to_string(maxTargetLineBytes) +
                   " bytes, more than a name and a URL take";
        std::istringstream words(line);
        std::string first, second, more;
        // '#' counts only at the start of the first word; after a name and a URL it is a third
        // word, and the line is refused.
        if (!(words >> first) || first[0] == '#') continue;
        words >> second >> more;
        if (!more.empty()) return where + "a line holds a name and a URL, nothing more";
        if (second.empty()) {
            into.push_back({"", ServiceChoice{"", first, ""}});
            continue;
        }
        if (!goodTargetName(first))
            return where + "the name " + shownWord(first) + " is not one (letters, digits, '.', '_', '-' and ':', at most 64)";
        into.push_back({first, ServiceChoice{"", second, ""}});
    }
    return into.size() > before ? "" : "no targets in " + shownWord(path) + " (only blank lines and comments)";
}

std::string nameTargets(std::vector<TargetChoice> &targets)
{
    std::set<std::string> taken;
    // Every given name is claimed before one is made, so a made name gives way whatever the order.
    for (const TargetChoice &t : targets) {
        if (t.name.empty()) continue;
        if (!taken.insert(t.name).second) return "the target name " + t.name + " is given twice";
    }
    for (TargetChoice &t : targets) {
        if (!t.name.empty()) continue;
        const std::string base = t.service.url ? hostOf(*t.service.url) : stemOf(t.service.configFile);
        std::string name = base;
        // With "host:1094" and "host:1094-2" taken, the next becomes "host:1094-3".
        for (int n = 2; taken.count(name); ++n) name = base + "-" + std::to_string(n);
        taken.insert(name);
        t.name = name;
    }
    return "";
}

} // namespace kest
