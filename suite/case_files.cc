/*
 * Names the remote file of each case and, after a run, deletes those files or lists the ones still
 * there. The URL list runs parallel to the case list: entry i of one belongs to entry i of the
 * other, so the same case list has to go to each call. A RemoteError is handed to the report
 * callback rather than thrown on.
 */
#include "case_files.hh"

#include "redact.hh"
#include "remote.hh"
#include "url.hh"

#include <chrono>
#include <thread>

namespace kest {

std::vector<std::string> caseFileUrls(const std::vector<Case> &cases, const std::string &baseUrl,
                                      const std::string &runId, int round, int rounds)
{
    // With run id "a1" and round 2 of 3 the prefix is "kest-a1-r2-"; with a single round it is
    // "kest-a1-".
    std::string prefix = "kest-" + runId + (rounds > 1 ? "-r" + std::to_string(round) : "") + "-";
    std::vector<std::string> urls;
    for (const auto &c : cases) urls.push_back(fileInDirectory(baseUrl, prefix + c.name));
    return urls;
}

void removeCaseFiles(const std::vector<Case> &cases, const std::vector<std::string> &fileUrls,
                     const std::function<void(const std::string &)> &report)
{
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!cases[i].givesUrl) continue;
        // The ten-second limit is set once per case, and only a held file is retried, every 100
        // ms.
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
            try {
                removeRemote(fileUrls[i]);
                break;
            } catch (const RemoteError &e) {
                if (e.noAnswer()) {
                    report(std::string(e.what()) + " (the service stopped answering; the files of the cases from " +
                           cases[i].name + " on may remain)");
                    return;
                }
                if (e.held() && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
                // Presumed there, so that when the size query fails too the removal error is still
                // reported; a file found gone is no failure.
                bool there = true;
                try {
                    there = remoteSize(fileUrls[i]).has_value();
                } catch (const RemoteError &) {
                }
                if (there) report(e.what());
                break;
            }
        }
    }
}

std::vector<std::string> keptCaseFiles(const std::vector<Case> &cases, const std::vector<std::string> &fileUrls,
                                       const std::function<void(const std::string &)> &report)
{
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!cases[i].givesUrl) continue;
        try {
            if (remoteSize(fileUrls[i]).has_value()) kept.push_back(redactUrl(fileUrls[i]));
        } catch (const RemoteError &e) {
            report(e.what());
        }
    }
    return kept;
}

} // namespace kest
