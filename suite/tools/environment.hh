// Environments as lists of NAME=VALUE entries, for the children kest starts (a Command's
// whole environment), and kest's own; and finding a program in PATH.
#pragma once

#include <string>
#include <vector>

namespace kest {

// An environment (NAME=VALUE entries) with NAME=VALUE settings merged in: each setting
// takes the place of the entry of its name, or is added at the end; of two settings of
// one name the later wins. A setting without '=' only takes its name away.
std::vector<std::string> withSettings(std::vector<std::string> env, const std::vector<std::string> &settings);

// The current process's environment with the given NAME=VALUE settings merged in.
std::vector<std::string> environmentWith(const std::vector<std::string> &settings);

// Merges NAME=VALUE settings into this process's own environment (setenv, or unsetenv
// for a setting without '='): only while no other thread runs.
void setInEnvironment(const std::vector<std::string> &settings);

// Finds an executable in PATH; empty when there is none.
std::string findInPath(const std::string &name);

} // namespace kest
