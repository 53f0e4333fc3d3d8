// The state a monitoring system reads from kest as a check (the Monitoring Plugins
// conventions): OK, WARNING, CRITICAL or UNKNOWN, with its exit status.
#pragma once

#include "cases/result.hh"

#include <string>
#include <vector>

namespace kest::report {

enum class NagiosState { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

// The state of a run: CRITICAL when a case failed (against a baseline: when a cell moved),
// UNKNOWN when a target could not run at all, WARNING for notes when they are to warn,
// else OK.
NagiosState nagiosState(const std::vector<TargetResult> &run, bool warnNotes);

const char *nagiosStateName(NagiosState state); // "OK", "WARNING", "CRITICAL", "UNKNOWN"

// A line of the check's text, whatever values it holds: on the status line and on each
// line of long output the first '|' starts performance data, so each '|' is written as
// kest writes any byte it escapes, "\x7C". Every line of a check's output goes through it.
std::string pluginText(const std::string &line);

// The check's whole output when it cannot say more than why: "KEST UNKNOWN - why\n".
std::string unknownLine(const std::string &why);

} // namespace kest::report
