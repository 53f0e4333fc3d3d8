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

} // namespace kest
