// The writer of each format, one file each; report.cc picks among them.
#pragma once

#include "report.hh"

#include <memory>

namespace kest::report {

std::unique_ptr<ReportWriter> textWriter(bool showTraces);
std::unique_ptr<ReportWriter> tapWriter(bool showTraces);
std::unique_ptr<ReportWriter> jsonWriter();
std::unique_ptr<ReportWriter> junitWriter();
std::unique_ptr<ReportWriter> nagiosWriter(bool warnNotes);
std::unique_ptr<ReportWriter> htmlWriter();

} // namespace kest::report
