// URLs the suite is given and builds: checking a directory URL before anything runs,
// and naming the files of the cases in it.
#pragma once

#include <string>

namespace kest {

// A directory URL the probes can use: root:// or xroot:// (or their TLS forms), a host,
// a port in range and an absolute path. Returns why it is not, or "" when it is.
std::string checkDirectoryUrl(const std::string &url);

// The URL of a file named `name` in the directory `dirUrl`, keeping its query.
std::string fileInDirectory(const std::string &dirUrl, const std::string &name);

} // namespace kest
