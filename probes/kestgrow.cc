// kestgrow: create or empty a file, write 4096 bytes, then extend it to 1,000,000 bytes.
#include "probe_frame.hh"

int main(int argc, char **argv)
{
    XrdOucString urlFile(kest::urlArgument(argc, argv), 0);
    if (!kest::usableUrl(urlFile)) kest::usage("usage: kestgrow <url>\n");

    int fdWrite = kest::open(urlFile, kest::createTruncate);
    if (fdWrite < 0) std::exit(kest::exitFailure);

    unsigned char buffer[4096];
    kest::fillModulo255(buffer, sizeof buffer);

    (void)XrdPosixXrootd::Pwrite(fdWrite, buffer, sizeof buffer, 0); // not examined
    (void)XrdPosixXrootd::Ftruncate(fdWrite, 1000000);              // not examined
    return 0;                                                        // fdWrite left to teardown
}
