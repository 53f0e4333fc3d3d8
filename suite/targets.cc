/*
 * Turns lines of a targets file into named targets, reporting trouble as a returned message, with
 * "" for success. readTargetsFile appends entries and leaves the name empty where a line gives
 * only a URL. nameTargets then has to run over the whole list, since it fills those gaps from each
 * URL's host and refuses duplicate given names.
 */
#include "targets.hh"

#include "url.hh"

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace kest {

namespace {

// "host:port" of a URL, without its user part: the name of a target given by URL alone.
std::string hostOf(const std::string &url)
{
    std::size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::size_t end = url.find_first_of("/?", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string name;
    for (char c : authority)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':') name += c;
    return name.empty() ? "url" : name.substr(0, 64);
}

} // namespace

bool goodTargetName(const std::string &name)
{
    if (name.empty() || name.size() > 64) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

// Stops at the first bad line; entries appended before it stay in `into`.
std::string readTargetsFile(const std::string &path, std::vector<TargetChoice> &into)
{
    std::ifstream in(path);
    if (!in) return "cannot read the targets file " + shownWord(path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = shownWord(path) + ":" + std::to_string(number) + ": ";
        std::istringstream words(line);
        std::string first, second, more;
        // Blank lines and comments are skipped but still counted, so messages give the file's real
        // line number.
        if (!(words >> first) || first[0] == '#') continue;
        words >> second >> more;
        if (!more.empty()) return where + "a line holds a name and a URL, nothing more";
        if (second.empty()) {
            into.push_back({"", ServiceChoice{"", first, ""}});
            continue;
        }
        if (!goodTargetName(first))
            return where + "the name " + shownWord(first) + " is not one (letters, digits, '.', '_' and '-', at most 64)";
        into.push_back({first, ServiceChoice{"", second, ""}});
    }
    return "";
}

std::string nameTargets(std::vector<TargetChoice> &targets)
{
    // Given names are collected first, so a derived name yields to them wherever they stand in the
    // list.
    std::set<std::string> taken;
    for (const TargetChoice &t : targets) {
        if (t.name.empty()) continue;
        if (!taken.insert(t.name).second) return "the target name " + t.name + " is given twice";
    }
    for (TargetChoice &t : targets) {
        if (!t.name.empty()) continue;
        const std::string base = hostOf(t.service.url.value_or(""));
        std::string name = base;
        // A second "h:1094" becomes "h:1094-2", a third "h:1094-3".
        for (int n = 2; taken.count(name); ++n) name = base + "-" + std::to_string(n);
        taken.insert(name);
        t.name = name;
    }
    return "";
}

} // namespace kest
