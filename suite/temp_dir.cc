/*
 * Makes a uniquely named folder that lasts as long as its object; the destructor drops removal
 * errors because it must not throw.
 */
#include "temp_dir.hh"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace kest {

TempDir::TempDir(const std::string &prefix)
{
    const char *base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset: prefix "run" then gives /tmp/run-XXXXXX.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("cannot create a temporary folder in " + pattern.substr(0, pattern.rfind('/')) +
                                 ": " + std::strerror(errno) + " (set TMPDIR to a writable folder)");
    path_ = buf.data(); // mkdtemp makes it 0700
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace kest
