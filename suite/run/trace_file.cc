/*
 * Turns a tab-separated trace file into a list of calls, one for each line that is not empty.
 */
#include "run/trace_file.hh"

#include <fstream>
#include <sstream>

namespace kest {

std::vector<TracedCall> readTrace(const std::string &path)
{
    std::vector<TracedCall> calls;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        TracedCall call;
        std::istringstream fields(line);
        std::getline(fields, call.name, '\t');
        // The split is at the first '=', so path=/a=b gives path and /a=b; a field without one is
        // dropped.
        for (std::string f; std::getline(fields, f, '\t');)
            if (auto eq = f.find('='); eq != std::string::npos) call.fields.emplace_back(f.substr(0, eq), f.substr(eq + 1));
        calls.push_back(std::move(call));
    }
    return calls;
}

} // namespace kest
