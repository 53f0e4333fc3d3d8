// What every kest probe shares: the one process-wide POSIX layer object, the usage
// reply, the exit statuses, the open modes and (from patterns.hh) the two fill patterns.
//
// Each probe is a single translation unit that includes this header once, so the
// global below is defined exactly once per program.
#pragma once

#include "patterns.hh"
#include "remote_url.hh"

#include <XrdOuc/XrdOucString.hh>
#include <XrdPosix/XrdPosixXrootd.hh>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Constructed before main with (maxfd 255, maxdir 0, maxthr 0); its destructor runs at
// normal termination (return from main or exit), never when the process is killed.
inline XrdPosixXrootd posixXrootd(255, 0, 0);

namespace kest {

// Exit statuses, as handed to exit(); the parent sees their low eight bits.
constexpr int exitProbeUsage = 22;  // URL missing, empty or not remote (EINVAL)
constexpr int exitFailure = -1;     // 255: failed open, stat, allocation, read or check
constexpr int exitCloseFailed = -2; // 254: kesthead's close failed
constexpr int exitShortRead = -3;   // 253: kesthead read another count than it asked for

struct OpenMode {
    int flags;
    mode_t mode;
};

constexpr OpenMode readOnly{O_RDONLY, 0};
constexpr OpenMode readWrite{O_RDWR, 0664};
constexpr OpenMode createTruncate{O_RDWR | O_CREAT | O_TRUNC, 0664};

// The first argument, or nullptr when there is none (also when argv is empty).
inline const char *urlArgument(int argc, char **argv) { return argc > 1 ? argv[1] : nullptr; }

// Whether the URL argument can be used: present, not empty, and naming a remote file.
inline bool usableUrl(const XrdOucString &url) { return url.length() != 0 && remoteUrl(url.c_str()); }

// The usage reply: the probe's fixed line on standard error, then status 22.
[[noreturn]] inline void usage(const char *line)
{
    std::fwrite(line, 1, std::strlen(line), stderr);
    std::exit(exitProbeUsage);
}

// Opens the URL in one of the three modes, synchronously (no callback).
inline int open(const XrdOucString &url, const OpenMode &how)
{
    return XrdPosixXrootd::Open(url.c_str(), how.flags, how.mode, nullptr);
}

} // namespace kest
