/*
 * Looks formats up in the registry that their own files fill with static objects, and makes
 * writers from them; an unknown name throws instead of giving null.
 */
#include "report/report.hh"

#include <stdexcept>

namespace kest {

const std::vector<OutputFormat> &outputFormats() { return Registry<OutputFormat>::all(); }

const OutputFormat &outputFormat(const std::string &name)
{
    if (const OutputFormat *format = Registry<OutputFormat>::find(name)) return *format;
    throw std::logic_error("no output format named '" + name + "'");
}

std::unique_ptr<ReportWriter> makeWriter(const std::string &format, const WriterSettings &settings)
{
    return outputFormat(format).make(settings);
}

} // namespace kest
