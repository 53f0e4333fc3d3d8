// The targets a command line names: kinds of service kest starts itself, the operator's
// own server configuration, and URLs of existing services, given one by one or as a file
// of named targets. Each has a name, its column in a report of several.
#pragma once

#include "services/service.hh"
#include "tools/url.hh"

#include <cstddef>
#include <string>
#include <vector>

namespace kest {

struct TargetChoice {
    std::string name; // "" until named: a URL's is made from its host, a configuration file's from its name
    ServiceChoice service;
};

// Bounds on a targets file: a line holds a name and a URL of at most maxUrlBytes, and
// the file a few thousand such lines.
constexpr std::size_t maxTargetLineBytes = maxUrlBytes + 128;
constexpr std::size_t maxTargetsFileBytes = 1 << 20;

// Adds the targets of a file: one per line, "NAME URL" or "URL"; blank lines and lines
// that begin with '#' are skipped. Returns "" or why the file cannot be used
// ("FILE:LINE: ..."): it is not a regular file (a directory, a pipe, a device: read
// without waiting for a writer), is larger than maxTargetsFileBytes, has a line longer
// than maxTargetLineBytes, or names no target.
std::string readTargetsFile(const std::string &path, std::vector<TargetChoice> &into);

// Gives each target without a name one made from its URL's host and port, or from the
// name of its configuration file, made unique with "-2", "-3"...; returns "" or why the
// names cannot be used (a name given twice).
std::string nameTargets(std::vector<TargetChoice> &targets);

// Whether a name can stand as a target's name: letters, digits, '.', '_', '-', ':' (as in
// the host:port a URL's target is named after), at most 64.
bool goodTargetName(const std::string &name);

} // namespace kest
