// kestpatch: overwrite 4096 bytes at offset 2048 of an existing file and check that the
// write reports all of them.
#include "probe_frame.hh"

int main(int argc, char **argv)
{
    XrdOucString urlFile(kest::urlArgument(argc, argv), 0);
    if (!kest::usableUrl(urlFile)) kest::usage("usage: kestpatch <url>\n");

    int fdWrite = kest::open(urlFile, kest::readWrite);
    if (fdWrite < 0) {
        std::fputs("open failed\n", stderr);
        std::exit(kest::exitFailure);
    }

    unsigned char buffer[4096];
    kest::fillIndex(buffer, sizeof buffer);

    struct stat buf;
    if (XrdPosixXrootd::Stat(urlFile.c_str(), &buf) != 0) {
        std::fputs("Stat failed\n", stderr);
        std::exit(kest::exitFailure);
    }

    size_t nwrite = XrdPosixXrootd::Pwrite(fdWrite, buffer, sizeof buffer, 2048);
    std::fprintf(stderr, "nwrite=%lu\n", static_cast<unsigned long>(nwrite));

    // Success is the whole buffer written; any other count (a half write, a failure
    // seen as a huge unsigned number) is a failure.
    if (nwrite != sizeof buffer) std::exit(kest::exitFailure);
    return 0; // fdWrite left to teardown
}
