// kesttail: write one 4096-byte block at the current end of an existing file.
#include "probe_frame.hh"

int main(int argc, char **argv)
{
    XrdOucString urlFile(kest::urlArgument(argc, argv), 0);
    if (!kest::usableUrl(urlFile)) kest::usage("usage: kesttail <url>\n");

    int fdWrite = kest::open(urlFile, kest::readWrite);
    if (fdWrite < 0) std::exit(kest::exitFailure);

    unsigned char buffer[4096];
    kest::fillModulo255(buffer, sizeof buffer);

    // The end is taken once, from a stat of the URL after the open.
    struct stat buf;
    if (XrdPosixXrootd::Stat(urlFile.c_str(), &buf) != 0) std::exit(kest::exitFailure);
    std::fprintf(stderr, "offset=%llu\n", static_cast<unsigned long long>(buf.st_size));

    (void)XrdPosixXrootd::Pwrite(fdWrite, buffer, sizeof buffer, buf.st_size); // not examined
    return 0;                                                                  // fdWrite left to teardown
}
