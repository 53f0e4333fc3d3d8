#include "report/report.hh"

#include "report/writers.hh"

namespace kest {

std::unique_ptr<ReportWriter> makeWriter(Format format, bool showTraces, const std::vector<std::string> &targets)
{
    switch (format) {
    case Format::Text: return report::textWriter(showTraces);
    case Format::Tap: return report::tapWriter(showTraces);
    case Format::Json: return report::jsonWriter();
    case Format::Junit: return report::junitWriter();
    case Format::Nagios: return report::nagiosWriter(false);
    case Format::NagiosWarnNotes: return report::nagiosWriter(true);
    case Format::Html: return report::htmlWriter();
    case Format::Metrics: return report::metricsWriter(targets);
    }
    return report::textWriter(showTraces);
}

} // namespace kest
