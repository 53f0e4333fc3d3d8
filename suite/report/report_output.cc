#include "report/report_output.hh"

#include "tools/url.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kest {

ReportOutput::ReportOutput(int fd, std::string name, std::string path, std::string temporary)
    : fd_(fd), name_(std::move(name)), path_(std::move(path)), temporary_(std::move(temporary))
{
}

std::unique_ptr<ReportOutput> ReportOutput::standardOutput()
{
    return std::unique_ptr<ReportOutput>(new ReportOutput(STDOUT_FILENO, "standard output", "", ""));
}

std::unique_ptr<ReportOutput> ReportOutput::file(const std::string &path)
{
    auto failed = [&](int e) {
        return std::runtime_error("cannot write the report to " + shownWord(path) + ": " + std::strerror(e));
    };
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) throw failed(EISDIR);
        int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) throw failed(errno);
        return std::unique_ptr<ReportOutput>(new ReportOutput(fd, path, path, ""));
    }
    // A new file beside the place, moved there when whole.
    const std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string pattern = dir + "/.kest-report-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw failed(errno);
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask); // as the file would have been made
    return std::unique_ptr<ReportOutput>(new ReportOutput(fd, path, path, name.data()));
}

ReportOutput::~ReportOutput()
{
    if (!finished_ && !temporary_.empty()) unlink(temporary_.c_str());
    if (!finished_ && fd_ != STDOUT_FILENO) close(fd_);
}

void ReportOutput::write(const std::string &text)
{
    for (std::size_t done = 0; done < text.size() && error_ == 0;) {
        ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error_ = n < 0 ? errno : EIO;
        else done += static_cast<std::size_t>(n);
    }
}

std::string ReportOutput::finish()
{
    finished_ = true;
    int e = error_;
    if (fd_ != STDOUT_FILENO) {
        if (e == 0 && !temporary_.empty() && fsync(fd_) != 0) e = errno;
        if (close(fd_) != 0 && e == 0) e = errno;
        if (!temporary_.empty()) {
            if (e == 0 && rename(temporary_.c_str(), path_.c_str()) != 0) e = errno;
            if (e != 0) unlink(temporary_.c_str());
        }
    }
    return e == 0 ? "" : "cannot write the report to " + name_ + ": " + std::strerror(e);
}

} // namespace kest
