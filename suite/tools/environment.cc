/*
 * Edits lists of NAME=VALUE entries and the process's own environment by the same rule, and
 * searches PATH for a program. environmentWith copies environ into a list and hands it to
 * withSettings, so the process itself stays unchanged, while setInEnvironment alters it directly.
 * An entry's name ends at its first '='.
 */
#include "tools/environment.hh"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

extern char **environ;

namespace kest {

namespace {

// The name of a NAME=VALUE entry; all of it when it has no '='.
std::string nameOf(const std::string &entry) { return entry.substr(0, entry.find('=')); }

} // namespace

std::vector<std::string> withSettings(std::vector<std::string> env, const std::vector<std::string> &settings)
{
    for (const std::string &setting : settings) {
        const std::string name = nameOf(setting);
        // Dropping every entry of the name, duplicates included, before appending leaves at most
        // one.
        env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string &e) { return nameOf(e) == name; }),
                  env.end());
        // "A=" is longer than its name, so it is added with an empty value; "A" is not.
        if (setting.size() > name.size()) env.push_back(setting);
    }
    return env;
}

std::vector<std::string> environmentWith(const std::vector<std::string> &settings)
{
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e) env.emplace_back(*e);
    return withSettings(std::move(env), settings);
}

void setInEnvironment(const std::vector<std::string> &settings)
{
    for (const std::string &setting : settings) {
        const std::string name = nameOf(setting);
        if (setting.size() > name.size()) setenv(name.c_str(), setting.c_str() + name.size() + 1, 1);
        else unsetenv(name.c_str());
    }
}

std::string findInPath(const std::string &name)
{
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    std::size_t start = 0;
    // The <= lets a trailing colon count: in "/bin:" the last start is 5, the size, which yields
    // an empty entry, searched as the current folder.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

} // namespace kest
