// kestkill: create or empty a file, write 1024 bytes, then die by SIGKILL with it open.
#include "probe_frame.hh"

#include <signal.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    XrdOucString urlFile(kest::urlArgument(argc, argv), 0);
    if (!kest::usableUrl(urlFile)) kest::usage("usage: kestkill <url>\n");

    int fdWrite = kest::open(urlFile, kest::createTruncate);
    if (fdWrite < 0) std::exit(kest::exitFailure);

    unsigned char buffer[1024];
    kest::fillIndex(buffer, sizeof buffer); // defined bytes, so the file left behind can be checked

    (void)XrdPosixXrootd::Pwrite(fdWrite, buffer, sizeof buffer, 0); // not examined
    (void)kill(getpid(), SIGKILL);  // no close, no teardown: the writer just vanishes
    return 0;                       // only if the signal was not delivered
}
