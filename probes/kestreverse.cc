// kestreverse: read an existing file in 8192-byte chunks from its last block toward its
// start (the block at offset 0 is not read), each read returning at least one byte.
#include "probe_frame.hh"
#include "redact.hh"

#include <string>

int main(int argc, char **argv)
{
    XrdOucString urlFile(kest::urlArgument(argc, argv), 0);
    if (!kest::usableUrl(urlFile)) kest::usage("usage: kestreverse <url>\n");

    // Messages show the URL with any password or token in it hidden.
    const std::string shownUrl = kest::redactUrl(urlFile.c_str());

    struct stat buf;
    if (XrdPosixXrootd::Stat(urlFile.c_str(), &buf) != 0) {
        std::fprintf(stderr, "error: file %s does not exist!\n", shownUrl.c_str());
        std::exit(kest::exitFailure);
    }

    int fdRead = kest::open(urlFile, kest::readOnly);
    if (fdRead < 0) {
        std::fprintf(stderr, "error: failed to open %s\n", shownUrl.c_str());
        std::exit(kest::exitFailure);
    }

    // Start at the block that holds the last byte; a size that is a whole number of
    // blocks starts one full block before the end, so every read lies inside the file.
    char buffer[8192];
    const long long r = buf.st_size % 8192;
    long long offset = buf.st_size == 0 ? 0 : (r != 0 ? buf.st_size - r : buf.st_size - 8192);
    bool first = true;
    while (offset > 0) {
        std::size_t length = first && r != 0 ? r : 8192;
        int rbytes = static_cast<int>(XrdPosixXrootd::Pread(fdRead, buffer, length, offset));
        if (rbytes <= 0) {
            std::fprintf(stderr, "error: read failed at offset %lld\n", offset);
            std::exit(kest::exitFailure);
        }
        first = false;
        offset -= 8192;
    }

    int rc = XrdPosixXrootd::Close(fdRead);
    if (rc != 0) {
        std::fprintf(stderr, "error: close failed\nd with retc=%d", rc);
        // The status is the result's low eight bits, but a failed close never reads as
        // success: when those bits are 0 the status is 255.
        std::exit((rc & 0xff) != 0 ? rc : kest::exitFailure);
    }
    return 0;
}
