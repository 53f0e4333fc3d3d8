// kest's exit statuses, and how a usage or environment error ends it: for the command
// line and the reports alike.
#pragma once

#include <string>

namespace kest {

constexpr int exitPassed = 0, exitFailed = 1, exitUsage = 2;

// One line on standard error ("kest: what"), then the usage/environment status; as a
// monitoring check (`check`), the check's UNKNOWN line on standard output and its status.
int usageError(const std::string &what, bool check);

} // namespace kest
