// Reading a small text file an operator names (a targets file, a profile, a reproducer):
// a regular file only, read whole up to a bound, and never waiting on a pipe without a
// writer.
#pragma once

#include <cstddef>
#include <string>

namespace kest {

// The whole of the file at `path` into `text`; "" or why it cannot be read, in one line
// that calls it `what` ("the targets file 'x'") and says what to name instead (`expected`:
// "a file of targets, one per line"): it cannot be opened, is a directory, is not a
// regular file, or is larger than `limit` bytes (`holds`: "more than a targets file holds").
std::string readSmallFile(const std::string &path, const std::string &what, const std::string &expected,
                          std::size_t limit, const std::string &holds, std::string &text);

} // namespace kest
