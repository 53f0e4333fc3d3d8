// A private temporary folder (mode 0700) in TMPDIR (or /tmp), removed with everything in
// it when the object goes.
#pragma once

#include <string>

namespace kest {

class TempDir {
public:
    // Throws std::runtime_error, saying what to do, when the folder cannot be made.
    explicit TempDir(const std::string &prefix);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// The temporary folders still there, or "": once every TempDir is gone, those that could
// not be removed.
std::string tempDirsLeft();

// Removes every temporary folder that is still there (a last resort, when the objects
// that own them cannot end in time), trying once more a moment later for one that
// could not be; from then on no TempDir can be made. Returns those that could not be
// removed, or "".
std::string removeTempDirs();

} // namespace kest
