// A test-only program that makes xrootd's sendfile fail while its client sees nothing
// wrong: on a file beside the one it is given (URL + "-shrunk") it writes 1,000,000
// bytes, closes, opens the file read-write, cuts it to 1000 bytes and reads 65,536 bytes
// at 0 and at 500 on that descriptor. Each read returns the bytes the file holds (1000
// and 500), but the server, which serves reads with sendfile() from the size it knew
// before the cut, logs "Unable to send file" and drops the connection; the client logs
// in again and repeats the read. It then removes that file and ends with status 0 and
// nothing printed, leaving the file it was given untouched: started in place of
// kesthead, its case passes, and only the server's log tells.
//
// Ends with status 1 and a line on standard error when a call fails or a read returns
// other than the file's bytes.
#include <XrdPosix/XrdPosixXrootd.hh>

#include <fcntl.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2) return 22;
    XrdPosixXrootd posix(64);
    const std::string url = std::string(argv[1]) + "-shrunk";
    auto fail = [&](const char *what) {
        std::fprintf(stderr, "shrink-read: %s failed\n", what);
        XrdPosixXrootd::Unlink(url.c_str());
        return 1;
    };
    std::vector<char> data(1000000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
    int fd = XrdPosixXrootd::Open(url.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
    if (fd < 0) return fail("create");
    if (XrdPosixXrootd::Pwrite(fd, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size()))
        return fail("write");
    if (XrdPosixXrootd::Close(fd) != 0) return fail("close");
    fd = XrdPosixXrootd::Open(url.c_str(), O_RDWR);
    if (fd < 0) return fail("open");
    if (XrdPosixXrootd::Ftruncate(fd, 1000) != 0) return fail("truncate");
    std::vector<char> buffer(65536);
    for (long long offset : {0LL, 500LL}) {
        const ssize_t n = XrdPosixXrootd::Pread(fd, buffer.data(), buffer.size(), offset);
        if (n != 1000 - offset) return fail("read");
        for (ssize_t i = 0; i < n; ++i)
            if (buffer[i] != data[offset + i]) return fail("read's bytes");
    }
    if (XrdPosixXrootd::Close(fd) != 0) return fail("second close");
    if (XrdPosixXrootd::Unlink(url.c_str()) != 0) return fail("removal");
    return 0;
}
