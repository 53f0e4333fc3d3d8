/*
 * Names the cases' files and, after a round, removes them or lists those still there. The lists of
 * cases and URLs run in parallel: index i means the same case in both, and cases without a URL are
 * skipped. Removal consults the shared watch, so once the service is silent the remaining files
 * are counted instead of asked for.
 */
#include "run/case_files.hh"

#include "redact.hh"
#include "tools/remote.hh"
#include "tools/url.hh"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kest {

std::vector<std::string> caseFileUrls(const std::vector<Case> &cases, const std::string &baseUrl,
                                      const std::string &runId, int round, int rounds)
{
    // With run id "ab" and case "x", round 2 of 3 gives "kest-ab-r2-x", and a single round
    // "kest-ab-x".
    std::string prefix = "kest-" + runId + (rounds > 1 ? "-r" + std::to_string(round) : "") + "-";
    std::vector<std::string> urls;
    for (const auto &c : cases) urls.push_back(fileInDirectory(baseUrl, prefix + c.name));
    return urls;
}

std::size_t removeCaseFiles(const std::vector<Case> &cases, const std::vector<std::string> &fileUrls,
                            std::uint16_t requestSeconds, ServiceWatch &watch, const std::atomic<bool> &hurry,
                            bool folderGoes, const std::function<void(const std::string &)> &report)
{
    std::size_t left = 0;
    // A silent service is not asked again: its files from case i on may remain.
    auto giveUp = [&](std::size_t i) {
        // Case i is counted here, so callers must not add it to `left` first.
        for (std::size_t k = i; k < cases.size(); ++k) left += cases[k].givesUrl ? 1 : 0;
        // The query goes first, so that a slash inside it is not taken for the end of the
        // directory.
        const std::string file = fileUrls[i].substr(0, fileUrls[i].find('?'));
        report("the service stopped answering: the files of the cases from " + cases[i].name + " on may remain in " +
               displayUrl(file.substr(0, file.rfind('/') + 1)));
        return left;
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!cases[i].givesUrl) continue;
        if (hurry && folderGoes) return left;
        if (watch.silent()) return giveUp(i);
        // The deadline is set once per file, so retries of a held file share ten seconds.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
            try {
                // Once a second signal came, each request waits briefly.
                removeRemote(fileUrls[i], hurry ? std::min<std::uint16_t>(requestSeconds, 2) : requestSeconds);
                break;
            } catch (const RemoteError &e) {
                if (e.noAnswer()) {
                    // While the watch does not call the service silent, only this file is counted
                    // and the next is tried.
                    if (watch.noAnswer()) return giveUp(i);
                    report(e.what());
                    ++left;
                    break;
                }
                if (e.held() && !hurry && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
                // Stays true when the size request fails too: a file that cannot be checked counts
                // as left.
                bool there = true;
                try {
                    there = remoteSize(fileUrls[i], requestSeconds).has_value();
                } catch (const RemoteError &) {
                }
                if (there) {
                    report(e.what());
                    ++left;
                }
                break;
            }
        }
    }
    return left;
}

std::vector<std::string> keptCaseFiles(const std::vector<Case> &cases, const std::vector<std::string> &fileUrls,
                                       std::uint16_t requestSeconds,
                                       const std::function<void(const std::string &)> &report)
{
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!cases[i].givesUrl) continue;
        try {
            if (remoteSize(fileUrls[i], requestSeconds).has_value()) kept.push_back(redactUrl(fileUrls[i]));
        } catch (const RemoteError &e) {
            // A file whose check failed is reported but not listed, and the others are still
            // checked.
            report(e.what());
        }
    }
    return kept;
}

} // namespace kest
