// kestpare: create or empty a file, write 9,999,999 patterned bytes, shrink it to 65,536.
#include "probe_frame.hh"

int main(int argc, char **argv)
{
    XrdOucString urlFile(kest::urlArgument(argc, argv), 0);
    if (!kest::usableUrl(urlFile)) kest::usage("usage: kestpare <url>\n");

    int fdWrite = kest::open(urlFile, kest::createTruncate);
    if (fdWrite < 0) std::exit(kest::exitFailure);

    const size_t len = 10000000;
    unsigned char *buffer = static_cast<unsigned char *>(std::malloc(len));
    if (!buffer) std::exit(kest::exitFailure);
    kest::fillModulo255(buffer, len);

    (void)XrdPosixXrootd::Pwrite(fdWrite, buffer, len - 1, 0); // one byte short of the buffer; not examined
    (void)XrdPosixXrootd::Ftruncate(fdWrite, 65536);           // not examined

    std::free(buffer);
    return 0; // fdWrite left to teardown
}
