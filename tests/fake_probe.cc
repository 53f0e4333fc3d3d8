// A deliberately wrong probe, for testing that kest catches wrong behaviour. What it
// does depends on the name it is started under:
//   kesthead     ends with status 3
//   kestpatch    writes 4096 zeros (not the index fill) at 2048, reports them, status 0
//   kestreverse  never ends
//   kesttail     with KEST_FAKE_FLIP_FILE set, ends with status 255 and 0 in turn (the
//                file is there between the two), like a service that answers differently
//   kestgrow     with KEST_FAKE_TOKENS set, adds the token in the file BEARER_TOKEN_FILE
//                names (when it can read one) to that file, a line each, and ends with 0
//   kestkill     writes 1024 zeros (not the index fill) as a whole file, closed, then
//                kills itself with SIGKILL: a service keeps a closed file, whatever it
//                does with an abandoned one
// Under any other name it ends with status 0 and does nothing. With KEST_FAKE_STDERR set,
// it prints that on standard error first, whatever its name; with KEST_FAKE_SERVER_LOG
// set, it first adds to that file the two lines xrootd logs of a failed sendfile to a
// client, naming itself as that client (root.PID:7@localhost).
#include "tools/remote.hh"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char **argv)
{
    std::string name = argc > 0 ? argv[0] : "";
    name = name.substr(name.rfind('/') + 1);
    if (const char *err = std::getenv("KEST_FAKE_STDERR")) std::fputs(err, stderr);
    if (const char *log = std::getenv("KEST_FAKE_SERVER_LOG")) {
        const std::string client = "root." + std::to_string(getpid()) + ":7@localhost";
        std::ofstream(log, std::ios::app) << "261214 20:54:58 3072 XrdLink: Unable to send file to " << client
                                          << "; operation canceled\n261214 20:54:58 3072 XrootdXeq: " << client
                                          << " disc 0:00:00 (sendfile failure)\n";
    }
    if (name == "kesthead") return 3;
    if (name == "kestreverse")
        for (;;) pause();
    if (const char *flip = std::getenv("KEST_FAKE_FLIP_FILE"); flip && name == "kesttail") {
        if (unlink(flip) == 0) return 0;
        if (FILE *f = std::fopen(flip, "w")) std::fclose(f);
        return 255;
    }
    if (const char *tokens = std::getenv("KEST_FAKE_TOKENS"); tokens && name == "kestgrow") {
        const char *file = std::getenv("BEARER_TOKEN_FILE");
        std::ifstream in(file ? file : "");
        std::string token;
        if (std::getline(in, token) && !token.empty()) std::ofstream(tokens, std::ios::app) << token << "\n";
        return 0;
    }
    if (name == "kestkill" && argc > 1) {
        kest::boundClientWaits();
        kest::writeRemote(argv[1], std::string(1024, '\0'));
        raise(SIGKILL);
    }
    if (name == "kestpatch" && argc > 1) {
        kest::boundClientWaits();
        std::string content = kest::readRemote(argv[1]);
        if (content.size() < 6144) content.resize(6144, '\0');
        content.replace(2048, 4096, std::string(4096, '\0'));
        kest::writeRemote(argv[1], content);
        std::fputs("nwrite=4096\n", stderr);
    }
    return 0;
}
