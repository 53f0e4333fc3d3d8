// Writing a file kest makes (a report, a reproducer, a server's configuration, the
// manual): the one way kest writes to a path.
//
// A name in a folder others may write to (the current folder, /tmp, a shared folder) may
// be a link someone planted, pointing at a file of kest's user that kest must never
// touch. So the file is written as a new file beside its place (created with O_EXCL and
// O_NOFOLLOW in the folder the name is in) and renamed over the name itself when whole:
// a link at the name is replaced, never followed, and no reader ever finds half a file.
//
// What the name already is decides the rest:
//   - nothing, a regular file, or a link: the new file replaces it;
//   - a device, a pipe or a socket (not a link): written directly (`--junit /dev/null`),
//     never waiting to open a pipe no one reads;
//   - a link to this process's own standard output or standard error (/dev/stdout,
//     /proc/self/fd/2) or to /dev/null: written through, to that same stream;
//   - any other link in /dev itself: refused, as /dev's links are the system's;
//   - a directory: refused.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace kest {

class SafeFile {
public:
    // The place of `path`, opened now for a file of `mode` (see newFileMode); nullptr
    // and `why` (the reason, without the path) when it cannot be written.
    static std::unique_ptr<SafeFile> open(const std::string &path, mode_t mode, std::string &why);

    ~SafeFile(); // a file not finished is removed, and what it would have replaced kept
    SafeFile(const SafeFile &) = delete;
    SafeFile &operator=(const SafeFile &) = delete;

    // Writes all of `text`; a failure is kept for finish().
    void write(const std::string &text);
    // Ends the file: "" when every byte reached its place (the new file renamed over the
    // name), else why not (the name then left as it was).
    std::string finish();

private:
    SafeFile(int fd, std::string path, std::string temporary);

    int fd_;
    std::string path_, temporary_; // temporary_: "" when written directly
    int error_ = 0;                // the first write's errno
    bool finished_ = false;
};

// All of `text` to the descriptor `fd`, through short writes and interruptions: 0, or
// the errno of the write that failed.
int writeAll(int fd, const std::string &text);

// The mode a new file gets in this process: 0666 less the umask.
mode_t newFileMode();

// All of `content` as the file at `path`, through SafeFile; "" or why not (the reason,
// without the path).
std::string writeFile(const std::string &path, const std::string &content, mode_t mode = newFileMode());

} // namespace kest
