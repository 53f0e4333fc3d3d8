// Where a report goes: standard output, or a file. A file is opened before the run, so a
// path that cannot be written fails at once; it is written as a new file beside its
// place and moved there when whole (see tools/safe_file.hh: a link at the name is
// replaced, never followed), so no reader ever finds half a report in it. Every write is
// checked, and so is the end: a report that could not be written whole is said so.
#pragma once

#include "tools/safe_file.hh"

#include <memory>
#include <string>

namespace kest {

class ReportOutput {
public:
    // Standard output.
    static std::unique_ptr<ReportOutput> standardOutput();
    // The file at `path`, opened now; throws std::runtime_error saying why it cannot be.
    static std::unique_ptr<ReportOutput> file(const std::string &path);

    ReportOutput(const ReportOutput &) = delete;
    ReportOutput &operator=(const ReportOutput &) = delete;

    // Writes all of `text`; a failure is kept for finish().
    void write(const std::string &text);
    // Ends the report: "" when every byte reached its place, else why not.
    std::string finish();
    // "standard output", or the path as a message shows it.
    const std::string &name() const { return name_; }

private:
    ReportOutput(std::unique_ptr<SafeFile> file, std::string name);

    std::unique_ptr<SafeFile> file_; // none: standard output
    std::string name_;
    int error_ = 0; // standard output's first write's errno
    bool finished_ = false;
};

} // namespace kest
