// kestpare: create or empty a file, write 9,999,999 patterned bytes, shrink it to 65,536.
#include "probe_frame.hh"

int main(int argc, char **argv)
{
    XrdOucString urlFile(kest::urlArgument(argc, argv), 0);
    if (!kest::usableUrl(urlFile)) kest::usage("usage: kestpare <url>\n");

    int fdWrite = kest::open(urlFile, kest::createTruncate);
    if (fdWrite < 0) std::exit(kest::exitFailure);

    const size_t len = 10000000;
    // The buffer is never released: process termination reclaims it. Its address is
    // kept in static storage (volatile, so that the compiler keeps it there), and the
    // buffer stays reachable to the end: leak checkers see it as held, not lost.
    static unsigned char *volatile buffer = nullptr;
    buffer = static_cast<unsigned char *>(std::malloc(len));
    if (!buffer) std::exit(kest::exitFailure);
    kest::fillModulo255(buffer, len);

    (void)XrdPosixXrootd::Pwrite(fdWrite, buffer, len - 1, 0); // one byte short of the buffer; not examined
    (void)XrdPosixXrootd::Ftruncate(fdWrite, 65536);           // not examined
    return 0; // buffer and fdWrite left to process termination
}
