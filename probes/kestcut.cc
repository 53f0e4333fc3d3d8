// kestcut: create or empty a file, write 10,000,000 bytes, cut it to 2,000,000 bytes and
// write the same 10,000,000 bytes again at offset 1024, all on one descriptor.
#include "probe_frame.hh"

int main(int argc, char **argv)
{
    XrdOucString urlFile(kest::urlArgument(argc, argv), 0);
    if (!kest::usableUrl(urlFile)) kest::usage("usage: kestcut <url>\n");

    int fd = kest::open(urlFile, kest::createTruncate);
    if (fd < 0) std::exit(kest::exitFailure);

    const size_t sz = 10000000;
    unsigned char *buffer = static_cast<unsigned char *>(std::malloc(sz));
    if (!buffer) std::exit(kest::exitFailure);
    // The index fill over the whole buffer: bytes 0 to 7 hold 0 to 7, and the file the
    // probe leaves can be checked byte for byte.
    kest::fillIndex(buffer, sz);

    (void)XrdPosixXrootd::Pwrite(fd, buffer, sz, 0);    // not examined
    (void)XrdPosixXrootd::Ftruncate(fd, 2000000);       // not examined
    (void)XrdPosixXrootd::Pwrite(fd, buffer, sz, 1024); // not examined

    std::free(buffer);
    return 0; // fd left to teardown
}
