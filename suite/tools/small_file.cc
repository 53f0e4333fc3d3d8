/*
 * Reads a regular file whole into the caller's string, with the reason string steering the flow:
 * once it is set, by the type check, a failed read or the size limit, reading stops, and the
 * descriptor is closed on one common path.
 */
#include "tools/small_file.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kest {

std::string readSmallFile(const std::string &path, const std::string &what, const std::string &expected,
                          std::size_t limit, const std::string &holds, std::string &text)
{
    // Opening never waits (a pipe without a writer), and what is not a regular file is
    // refused before anything is read from it.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "cannot read " + what + ": " + std::strerror(errno);
    struct stat st{};
    std::string why;
    if (fstat(fd, &st) != 0) why = "cannot read " + what + ": " + std::strerror(errno);
    else if (S_ISDIR(st.st_mode)) why = what + " is a directory; name " + expected;
    else if (!S_ISREG(st.st_mode)) why = what + " is not a regular file (a pipe or a device); name " + expected;
    char buffer[65536];
    // n starts at 1 only to enter the loop; a read of 0 is the end of the file.
    for (ssize_t n = 1; why.empty() && n != 0;) {
        n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = "cannot read " + what + ": " + std::strerror(errno);
        else text.append(buffer, static_cast<std::size_t>(n));
        // Checked after each chunk, so a refused file leaves its first part in `text`. Bytes
        // `text` held before the call count too.
        if (text.size() > limit) why = what + " is larger than " + std::to_string(limit) + " bytes, " + holds;
    }
    close(fd);
    return why;
}

} // namespace kest
