/*
 * Carries a report to standard output, when file_ is null, or to a SafeFile, and holds a failure
 * on standard output back until finish() words it.
 */
#include "report/report_output.hh"

#include "tools/url.hh"

#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace kest {

ReportOutput::ReportOutput(std::unique_ptr<SafeFile> file, std::string name)
    : file_(std::move(file)), name_(std::move(name))
{
}

std::unique_ptr<ReportOutput> ReportOutput::standardOutput()
{
    return std::unique_ptr<ReportOutput>(new ReportOutput(nullptr, "standard output"));
}

std::unique_ptr<ReportOutput> ReportOutput::file(const std::string &path)
{
    std::string why;
    std::unique_ptr<SafeFile> file = SafeFile::open(path, newFileMode(), why);
    if (!file) throw std::runtime_error("cannot write the report to " + shownWord(path) + ": " + why);
    return std::unique_ptr<ReportOutput>(new ReportOutput(std::move(file), shownWord(path)));
}

void ReportOutput::write(const std::string &text)
{
    // After a failed write to standard output the later text is dropped, so error_ keeps the first
    // errno.
    if (file_) file_->write(text);
    else if (error_ == 0) error_ = writeAll(STDOUT_FILENO, text);
}

std::string ReportOutput::finish()
{
    // Only the first call tells the result; a later one returns "" even after a failure.
    if (finished_) return "";
    finished_ = true;
    const std::string why = file_ ? file_->finish() : error_ != 0 ? std::strerror(error_) : "";
    return why.empty() ? "" : "cannot write the report to " + name_ + ": " + why;
}

} // namespace kest
