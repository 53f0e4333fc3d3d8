// Reading what the trace library (libkesttrace) recorded for one probe run.
#pragma once

#include "cases/result.hh"

#include <string>
#include <vector>

namespace kest {

// The calls in a trace file, in order; empty when there is no such file. Lines are
// NAME, then key=value fields, separated by tabs.
std::vector<TracedCall> readTrace(const std::string &path);

} // namespace kest
