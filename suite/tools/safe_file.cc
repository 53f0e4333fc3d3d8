#include "tools/safe_file.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace kest {

namespace {

// Read once, before main starts any thread: reading the umask sets it for a moment, and
// a file another thread made in that moment would get the wrong mode.
const mode_t processUmask = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}();

bool same(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder the name is in: "." for a bare name.
std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A descriptor for the stream a link at `path` leads to, when that is this process's
// standard output or standard error (a new descriptor of it, sharing its offset) or
// /dev/null; -1 for any other link.
int ownStreamBehind(const std::string &path)
{
    struct stat target{}, stream{};
    if (stat(path.c_str(), &target) != 0) return -1;
    for (int fd : {STDOUT_FILENO, STDERR_FILENO})
        if (fstat(fd, &stream) == 0 && same(stream, target)) return fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (stat("/dev/null", &stream) == 0 && same(stream, target)) return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return -1;
}

// Whether the name is right in /dev, whose links (stdin, fd, core, ...) are the system's.
bool inDev(const std::string &path)
{
    struct stat folder{}, dev{};
    return stat(folderOf(path).c_str(), &folder) == 0 && stat("/dev", &dev) == 0 && same(folder, dev);
}

// A new file beside `path`, made with O_EXCL and O_NOFOLLOW so that nothing already
// there, a link least of all, is opened; -1 and errno when none can be made.
int newFileBeside(const std::string &path, mode_t mode, std::string &temporary)
{
    std::random_device random;
    const std::string folder = folderOf(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[24];
        std::snprintf(tag, sizeof tag, "%08x%08x", random(), random());
        temporary = folder + "/.kest-" + tag;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // The mode asked for, whatever the umask makes of it (a file that others read,
            // a key only its owner does).
            if (fchmod(fd, mode) != 0) {
                const int e = errno;
                close(fd);
                unlink(temporary.c_str());
                errno = e;
                return -1;
            }
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

mode_t newFileMode() { return 0666 & ~processUmask; }

SafeFile::SafeFile(int fd, std::string path, std::string temporary)
    : fd_(fd), path_(std::move(path)), temporary_(std::move(temporary))
{
}

std::unique_ptr<SafeFile> SafeFile::open(const std::string &path, mode_t mode, std::string &why)
{
    auto fail = [&why](int e) {
        why = std::strerror(e);
        return nullptr;
    };
    if (path.empty()) return fail(ENOENT);
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return fail(EISDIR);
        if (S_ISLNK(st.st_mode)) {
            if (const int fd = ownStreamBehind(path); fd >= 0) return std::unique_ptr<SafeFile>(new SafeFile(fd, path, ""));
            if (inDev(path)) {
                why = "it is a link in /dev to neither kest's standard output nor its standard error; name a file";
                return nullptr;
            }
        } else if (!S_ISREG(st.st_mode)) {
            // A device or a pipe is written as it is. Opening does not wait for a reader of
            // a pipe, and what was opened is checked to be what was seen.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0 && errno == ENXIO && S_ISFIFO(st.st_mode)) {
                why = "it is a pipe that nothing reads";
                return nullptr;
            }
            if (fd < 0) return fail(errno);
            struct stat opened{};
            if (fstat(fd, &opened) != 0 || !same(opened, st)) {
                close(fd);
                why = "it was replaced while it was opened";
                return nullptr;
            }
            const int flags = fcntl(fd, F_GETFL);
            if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            return std::unique_ptr<SafeFile>(new SafeFile(fd, path, ""));
        }
    }
    std::string temporary;
    const int fd = newFileBeside(path, mode, temporary);
    if (fd < 0) return fail(errno);
    return std::unique_ptr<SafeFile>(new SafeFile(fd, path, temporary));
}

SafeFile::~SafeFile()
{
    if (finished_) return;
    close(fd_);
    if (!temporary_.empty()) unlink(temporary_.c_str());
}

int writeAll(int fd, const std::string &text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

void SafeFile::write(const std::string &text)
{
    if (error_ == 0) error_ = writeAll(fd_, text);
}

std::string SafeFile::finish()
{
    if (finished_) return "";
    finished_ = true;
    int e = error_;
    if (e == 0 && !temporary_.empty() && fsync(fd_) != 0) e = errno;
    if (close(fd_) != 0 && e == 0) e = errno;
    if (!temporary_.empty()) {
        // rename() replaces the name itself: a link there is not followed.
        if (e == 0 && rename(temporary_.c_str(), path_.c_str()) != 0) e = errno;
        if (e != 0) unlink(temporary_.c_str());
    }
    return e == 0 ? "" : std::strerror(e);
}

std::string writeFile(const std::string &path, const std::string &content, mode_t mode)
{
    std::string why;
    std::unique_ptr<SafeFile> file = SafeFile::open(path, mode, why);
    if (!file) return why;
    file->write(content);
    return file->finish();
}

} // namespace kest
