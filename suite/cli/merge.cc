#include "cli/merge.hh"

#include "explore/shares.hh"
#include "report/json_read.hh"

#include <filesystem>
#include <map>
#include <stdexcept>
#include <tuple>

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
    std::vector<TargetResult> read;
    std::vector<std::string> readFrom, readPath; // the report each target came from, by name, by path
    for (const std::string &path : paths)
        for (TargetResult &t : report::readJsonReport(path, "the report")) {
            read.push_back(std::move(t));
            readFrom.push_back(reportName(path));
            readPath.push_back(path);
        }
    // The shares of one exploring (one target's name, seed and number of clients), from
    // however many reports, are one target.
    std::vector<std::vector<std::size_t>> groups;
    std::map<std::tuple<std::string, std::uint64_t, std::size_t>, std::size_t> groupOf;
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (!explore::isShare(read[i])) {
            groups.push_back({i});
            continue;
        }
        const auto key = std::make_tuple(read[i].name, read[i].explored->seed, read[i].explored->shares.front().clients);
        auto [it, added] = groupOf.emplace(key, groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(i);
    }
    std::vector<TargetResult> all;
    std::vector<std::string> from;
    for (const std::vector<std::size_t> &g : groups) {
        from.push_back(readFrom[g.front()]);
        if (!explore::isShare(read[g.front()])) {
            all.push_back(std::move(read[g.front()]));
            continue;
        }
        std::vector<TargetResult> shares;
        std::string files;
        for (std::size_t i : g) {
            shares.push_back(std::move(read[i]));
            files += (files.empty() ? "" : ", ") + readPath[i];
        }
        try {
            all.push_back(explore::joinShares(shares));
        } catch (const std::runtime_error &e) {
            throw std::runtime_error(std::string(e.what()) + " (the reports " + files + ")");
        }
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
