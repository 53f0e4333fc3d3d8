// kest-try: starts an xrootd server of its own, runs each probe once against a file on
// it, and prints what each probe did and what it left behind.
#include "process.hh"
#include "remote.hh"
#include "xrootd_server.hh"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

std::string programDir()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string exe(path, n);
    return exe.substr(0, exe.rfind('/'));
}

std::string ended(const kest::Outcome &o)
{
    switch (o.end) {
    case kest::Outcome::End::Exited: return "status " + std::to_string(o.status);
    case kest::Outcome::End::Signaled: return "killed by signal " + std::to_string(o.signal);
    case kest::Outcome::End::TimedOut: return "timed out";
    }
    return "";
}

std::string quoted(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out + "\"";
}

} // namespace

int main()
{
    struct Try {
        const char *probe;
        long prepared; // bytes of the file beforehand; -1: no file
    };
    const Try tries[] = {{"kesthead", 5000}, {"kestreverse", 100000}, {"kestpatch", 10000}, {"kesttail", 10000},
                         {"kestcut", -1},    {"kestpare", -1},        {"kestgrow", -1},   {"kestkill", -1}};
    try {
        kest::boundClientWaits();
        kest::XrootdServer server;
        std::printf("xrootd server at %s\n", server.url().c_str());
        std::string dir = programDir();
        for (const Try &t : tries) {
            std::string url = server.url() + "/" + t.probe + ".data";
            if (t.prepared >= 0) kest::writeRemote(url, std::string(t.prepared, 'k'));
            kest::Command cmd;
            cmd.program = dir + "/" + t.probe;
            cmd.args = {t.probe, url};
            cmd.env = kest::environmentWith(kest::clientTimeoutEnvironment());
            kest::Outcome o = kest::run(cmd, std::chrono::seconds(60));
            auto size = kest::remoteSize(url);
            std::printf("%-11s on %-16s %-20s stderr %-18s file now %s\n", t.probe,
                        t.prepared < 0 ? "a new file" : (std::to_string(t.prepared) + " bytes").c_str(),
                        ended(o).c_str(), quoted(o.err).c_str(),
                        size ? (std::to_string(*size) + " bytes").c_str() : "absent");
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kest-try: %s\n", e.what());
        return 2;
    }
    return 0;
}
