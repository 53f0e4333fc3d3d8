#include "tools/temp_dir.hh"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kest {

namespace {

std::mutex liveMutex;
std::set<std::string> live;
bool closed = false; // by removeTempDirs: the run is leaving

} // namespace

TempDir::TempDir(const std::string &prefix)
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // Made and registered at once: removeTempDirs sees every folder made before it.
    std::lock_guard<std::mutex> lock(liveMutex);
    if (closed) throw std::runtime_error("cannot create a temporary folder: kest is leaving");
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("cannot create a temporary folder in " + pattern.substr(0, pattern.rfind('/')) +
                                 ": " + std::strerror(errno) + " (set TMPDIR to a writable folder)");
    path_ = buf.data(); // mkdtemp makes it 0700
    live.insert(path_);
}

TempDir::~TempDir()
{
    std::error_code failed;
    std::filesystem::remove_all(path_, failed);
    std::lock_guard<std::mutex> lock(liveMutex);
    if (!failed) live.erase(path_); // one that stays is told by tempDirsLeft
}

std::string tempDirsLeft()
{
    std::lock_guard<std::mutex> lock(liveMutex);
    std::string left;
    for (const std::string &path : live) left += (left.empty() ? "" : ", ") + path;
    return left;
}

std::string removeTempDirs()
{
    std::lock_guard<std::mutex> lock(liveMutex);
    closed = true;
    std::string left;
    for (const std::string &path : live) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (ec) { // a file made while it was emptied: once more
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::filesystem::remove_all(path, ec);
        }
        if (ec) left += (left.empty() ? "" : ", ") + path;
    }
    return left;
}

} // namespace kest
