#include "cli/merge.hh"

#include "report/json_read.hh"

#include <filesystem>
#include <map>

namespace kest {

namespace {

// "node1" for ".../node1.json": what names a report's targets in the whole.
std::string reportName(const std::string &path)
{
    const std::filesystem::path p(path);
    return p.extension() == ".json" ? p.stem().string() : p.filename().string();
}

} // namespace

std::vector<TargetResult> mergeReports(const std::vector<std::string> &paths)
{
    std::vector<TargetResult> all;
    std::vector<std::string> from; // the report each target came from, by name
    for (const std::string &path : paths)
        for (TargetResult &t : report::readJsonReport(path, "the report")) {
            all.push_back(std::move(t));
            from.push_back(reportName(path));
        }
    if (all.size() == 1) return all;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].name.empty()) all[i].name = from[i];
    std::map<std::string, std::size_t> uses;
    for (const TargetResult &t : all) ++uses[t.name];
    for (std::size_t i = 0; i < all.size(); ++i)
        if (uses[all[i].name] > 1 && all[i].name != from[i]) all[i].name = from[i] + "/" + all[i].name;
    // Two reports of one file name in two folders: numbered in their order.
    std::map<std::string, std::size_t> seen;
    for (TargetResult &t : all)
        if (const std::size_t n = ++seen[t.name]; n > 1) t.name += "-" + std::to_string(n);
    return all;
}

} // namespace kest
