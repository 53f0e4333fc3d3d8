// kesthead: read the head of an existing file in one call, check the count, close.
#include "probe_frame.hh"

int main(int argc, char **argv)
{
    XrdOucString urlFile(kest::urlArgument(argc, argv), 0);
    if (!kest::usableUrl(urlFile)) kest::usage("usage: kesthead <url>\n");

    int fdRead = kest::open(urlFile, kest::readOnly);
    if (fdRead < 0) std::exit(kest::exitFailure);

    // A file that opens but cannot be stat'ed has read nothing: that is a failure.
    struct stat buf;
    if (XrdPosixXrootd::Stat(urlFile.c_str(), &buf) != 0) std::exit(kest::exitFailure);

    // At most 1024 bytes; a shorter file is asked for half its size.
    ssize_t size = buf.st_size > 1024 ? 1024 : buf.st_size / 2;
    char buffer[4096];
    ssize_t rs = XrdPosixXrootd::Pread(fdRead, buffer, size, 0);
    if (rs != size) {
        std::fprintf(stderr, "error: read returned rc=%lld instead of %lld\n", static_cast<long long>(rs),
                     static_cast<long long>(size));
        std::exit(kest::exitShortRead);
    }

    if (XrdPosixXrootd::Close(fdRead) != 0) {
        std::fputs("error: close failed\n", stderr);
        std::exit(kest::exitCloseFailed);
    }
    return 0;
}
