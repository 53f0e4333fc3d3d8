// Where a report goes: standard output, or a file. A file is opened before the run, so a
// path that cannot be written fails at once; it is written beside its place and moved
// there when whole, so no reader ever finds half a report in it. Every write is checked,
// and so is the end: a report that could not be written whole is said so.
#pragma once

#include <memory>
#include <string>

namespace kest {

class ReportOutput {
public:
    // Standard output.
    static std::unique_ptr<ReportOutput> standardOutput();
    // The file at `path`, opened now; throws std::runtime_error saying why it cannot be.
    // A path that is there but is no regular file (a device, a pipe) is written directly.
    static std::unique_ptr<ReportOutput> file(const std::string &path);

    ~ReportOutput(); // a file not finished is removed, and what it replaced kept
    ReportOutput(const ReportOutput &) = delete;
    ReportOutput &operator=(const ReportOutput &) = delete;

    // Writes all of `text`; a failure is kept for finish().
    void write(const std::string &text);
    // Ends the report: "" when every byte reached its place, else why not.
    std::string finish();
    // "standard output", or the path.
    const std::string &name() const { return name_; }

private:
    ReportOutput(int fd, std::string name, std::string path, std::string temporary);

    int fd_;
    std::string name_, path_, temporary_;
    int error_ = 0; // the first write's errno
    bool finished_ = false;
};

} // namespace kest
