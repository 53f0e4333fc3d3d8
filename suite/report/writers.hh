// The writer of each format, one file each; report.cc picks among them.
#pragma once

#include "report/report.hh"

#include <memory>
#include <string>
#include <vector>

namespace kest::report {

std::unique_ptr<ReportWriter> textWriter(bool showTraces);
std::unique_ptr<ReportWriter> tapWriter(bool showTraces);
std::unique_ptr<ReportWriter> jsonWriter();
std::unique_ptr<ReportWriter> junitWriter();
std::unique_ptr<ReportWriter> nagiosWriter(bool warnNotes);
std::unique_ptr<ReportWriter> htmlWriter();
std::unique_ptr<ReportWriter> metricsWriter(std::vector<std::string> targets);

} // namespace kest::report
