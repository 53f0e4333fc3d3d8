// The files of a round's cases on the service: their names, and what becomes of them
// when the round is over (removed, or kept and listed).
#pragma once

#include "cases/cases.hh"
#include "run/service_watch.hh"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kest {

// The URL of each case's file in a round, below `baseUrl`: every run and round has names
// of its own, so runs on the same directory never touch each other's files.
std::vector<std::string> caseFileUrls(const std::vector<Case> &cases, const std::string &baseUrl,
                                      const std::string &runId, int round, int rounds);

// Removes the cases' files, each request bounded by `requestSeconds`. A service may hold
// a killed writer's file for a moment longer, so a file in use is tried again for a few
// seconds (not when `hurry` is set); a service that no longer answers at all is reported
// once, with the files that may remain. A service that refuses every change also refuses
// to remove what was never created: only a refusal for a file that is there is reported.
// Each problem is one line for `report`. Returns how many files may remain. When the files
// go with the service's own folder (`folderGoes`: a server kest started), a set `hurry`
// ends the removal at once: nothing is asked of a server about to be killed.
std::size_t removeCaseFiles(const std::vector<Case> &cases, const std::vector<std::string> &fileUrls,
                            std::uint16_t requestSeconds, ServiceWatch &watch, const std::atomic<bool> &hurry,
                            bool folderGoes, const std::function<void(const std::string &)> &report);

// The files the cases left behind (redacted URLs), for --keep.
std::vector<std::string> keptCaseFiles(const std::vector<Case> &cases, const std::vector<std::string> &fileUrls,
                                       std::uint16_t requestSeconds,
                                       const std::function<void(const std::string &)> &report);

} // namespace kest
