// The state file a test fixture (kest-testserver) leaves for the tests: KEY=VALUE lines.
#pragma once

#include <fstream>
#include <map>
#include <string>

namespace kest::test {

inline std::map<std::string, std::string> readState(const std::string &path)
{
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

} // namespace kest::test
