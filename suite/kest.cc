// kest: runs the probes against a storage service, judges what each leaves behind, and
// tells the operator whether the service does what POSIX promises.
#include "cases.hh"
#include "process.hh"
#include "redact.hh"
#include "remote.hh"
#include "report.hh"
#include "runner.hh"
#include "url.hh"
#include "xrootd_server.hh"

#include <getopt.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#ifndef KEST_LIBEXEC_DIR
#define KEST_LIBEXEC_DIR "/usr/local/libexec/kest"
#endif
#ifndef KEST_VERSION
#define KEST_VERSION "0"
#endif

namespace {

constexpr int exitPassed = 0, exitFailed = 1, exitUsage = 2;

const char *helpText =
    "usage: kest [OPTIONS] [URL]\n"
    "\n"
    "Runs the kest probes against an XRootD storage service and reports whether it does\n"
    "what POSIX promises: short reads, reverse reads, overwrite, append at end, shrink,\n"
    "extend, cut and rewrite, and a writer that dies with its file open.\n"
    "\n"
    "Without URL, kest starts an xrootd server of its own on a free loopback port in a\n"
    "private temporary folder, and stops it and removes the folder when done. With URL,\n"
    "a directory you may write to on an existing service (root://host:port//dir/), each\n"
    "case uses its own uniquely named file below it and removes it afterwards.\n"
    "\n"
    "With --cluster, kest starts a cluster of its own instead: a manager (redirector) and\n"
    "two data servers, each an xrootd with its cmsd, and runs the suite through the\n"
    "manager; each case then says which data server held its file.\n"
    "\n"
    "Options:\n"
    "  --cluster        run on an embedded cluster instead of a single server\n"
    "  --keep           keep the files the cases leave behind, and list them\n"
    "  --timeout SEC    time bound of each probe run (default 60); past it a probe is\n"
    "                   killed and reported as hung\n"
    "  --jobs N         cases run in parallel, each on its own file (default: cores;\n"
    "                   with --cluster, all cases at once)\n"
    "  --only NAMES     run only these cases: comma-separated case or probe names\n"
    "  --repeat N       run the suite N times and fail each case whose outcome changed\n"
    "                   between rounds (a service that answers differently is a finding)\n"
    "  --list           list the cases and exit\n"
    "  --probes DIR     where the probe programs are (default: beside kest, or the\n"
    "                   installed libexec folder)\n"
    "  --trace          show every call each probe made into the POSIX layer\n"
    "  --tap            print TAP (for prove) instead of the text report\n"
    "  --json           print the results as JSON instead of the text report\n"
    "  --junit FILE     also write JUnit XML to FILE\n"
    "  --help           this text\n"
    "  --version        the version\n"
    "\n"
    "Exit status: 0 every case passed (notes allowed), 1 a case failed, 2 usage or\n"
    "environment error (unusable URL, server that cannot start, probes not found).\n"
    "The client library's XRD_* timeouts are bounded for the probes unless you set them.\n"
    "\n"
    "Examples:\n"
    "  kest                                     the whole suite on an embedded server\n"
    "  kest --cluster                           the same through an embedded cluster\n"
    "  kest root://data01.example.org:1094//scratch/kest/\n"
    "  kest --only kestpatch,kesttail --trace   two probes' cases, with their calls\n"
    "  kest --tap root://redirector:1094//tmp/ | prove -\n"
    "  kest --json --jobs 1 > results.json\n";

struct Options {
    std::string url;
    bool cluster = false, keep = false, list = false, trace = false, tap = false, json = false;
    std::string junit, probes, only;
    int timeoutSeconds = 60;
    int jobs = 0;
    int rounds = 1;
};

// One line on standard error, then the usage/environment status.
int environmentError(const std::string &what)
{
    std::cerr << "kest: " << what << "\n";
    return exitUsage;
}

std::string selfDir()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string exe(path, n);
    return exe.substr(0, exe.rfind('/'));
}

bool isExecutable(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

// The folder of the probes: the one given, or beside kest (a build tree), or the
// installed libexec folder (relative to kest first, so an installed tree can move).
std::string findProbes(const std::string &given, std::string &looked)
{
    std::vector<std::string> candidates;
    if (!given.empty()) candidates = {given};
    else candidates = {selfDir(), selfDir() + "/../libexec/kest", KEST_LIBEXEC_DIR};
    for (const auto &dir : candidates) {
        looked += (looked.empty() ? "" : ", ") + dir;
        if (isExecutable(dir + "/kesthead")) return dir;
    }
    return "";
}

std::string findTraceLibrary(const std::string &probesDir)
{
    for (const std::string &dir : {probesDir, selfDir(), selfDir() + "/../libexec/kest", std::string(KEST_LIBEXEC_DIR)})
        if (access((dir + "/libkesttrace.so").c_str(), R_OK) == 0) return dir + "/libkesttrace.so";
    return "";
}

std::string runId()
{
    char host[64] = "host";
    gethostname(host, sizeof host - 1);
    std::string h;
    for (char *c = host; *c && h.size() < 20; ++c) h += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '-';
    unsigned long r = static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
    char tag[32];
    std::snprintf(tag, sizeof tag, "%lx", (r ^ (static_cast<unsigned long>(getpid()) << 20)) & 0xffffff);
    return h + "-" + std::to_string(getpid()) + "-" + tag;
}

std::vector<kest::Case> selectCases(const std::string &only, std::string &unknown)
{
    const auto &all = kest::suiteCases();
    if (only.empty()) return all;
    std::set<std::string> names;
    std::stringstream list(only);
    for (std::string n; std::getline(list, n, ',');)
        if (!n.empty()) names.insert(n);
    for (const auto &n : names) {
        bool known = false;
        for (const auto &c : all) known = known || c.name == n || c.probe == n;
        if (!known) unknown = n;
    }
    std::vector<kest::Case> chosen;
    for (const auto &c : all)
        if (names.count(c.name) || names.count(c.probe)) chosen.push_back(c);
    return chosen;
}

bool parseOptions(int argc, char **argv, Options &o, int &status)
{
    enum { Cluster = 999, Keep = 1000, Timeout, Jobs, Only, Repeat, List, Probes, Trace, Tap, Json, Junit, Help, Version };
    static const option longOptions[] = {
        {"cluster", no_argument, nullptr, Cluster}, {"keep", no_argument, nullptr, Keep},
        {"timeout", required_argument, nullptr, Timeout},
        {"jobs", required_argument, nullptr, Jobs}, {"only", required_argument, nullptr, Only},
        {"repeat", required_argument, nullptr, Repeat},
        {"list", no_argument, nullptr, List},       {"probes", required_argument, nullptr, Probes},
        {"trace", no_argument, nullptr, Trace},     {"tap", no_argument, nullptr, Tap},
        {"json", no_argument, nullptr, Json},       {"junit", required_argument, nullptr, Junit},
        {"help", no_argument, nullptr, Help},       {"version", no_argument, nullptr, Version},
        {nullptr, 0, nullptr, 0}};
    auto number = [&](const char *text, int low, int high, int &into) {
        char *end = nullptr;
        long v = std::strtol(text, &end, 10);
        if (!*text || *end || v < low || v > high) return false;
        into = static_cast<int>(v);
        return true;
    };
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, "+h", longOptions, nullptr)) != -1) {
        switch (opt) {
        case Cluster: o.cluster = true; break;
        case Keep: o.keep = true; break;
        case Timeout:
            if (!number(optarg, 1, 86400, o.timeoutSeconds)) {
                status = environmentError("--timeout takes a number of seconds from 1 to 86400");
                return false;
            }
            break;
        case Jobs:
            if (!number(optarg, 1, 256, o.jobs)) {
                status = environmentError("--jobs takes a number from 1 to 256");
                return false;
            }
            break;
        case Only: o.only = optarg; break;
        case Repeat:
            if (!number(optarg, 1, 10000, o.rounds)) {
                status = environmentError("--repeat takes a number of rounds from 1 to 10000");
                return false;
            }
            break;
        case List: o.list = true; break;
        case Probes: o.probes = optarg; break;
        case Trace: o.trace = true; break;
        case Tap: o.tap = true; break;
        case Json: o.json = true; break;
        case Junit: o.junit = optarg; break;
        case 'h':
        case Help: std::cout << helpText; status = exitPassed; return false;
        case Version: std::cout << "kest " << KEST_VERSION << "\n"; status = exitPassed; return false;
        default:
            status = environmentError(std::string("unknown option ") + (optind > 0 ? argv[optind - 1] : "") +
                                      " (see kest --help)");
            return false;
        }
    }
    if (optind < argc) o.url = argv[optind++];
    if (optind < argc) {
        status = environmentError("one URL at most (see kest --help)");
        return false;
    }
    if (o.cluster && !o.url.empty()) {
        status = environmentError("--cluster starts a cluster of its own: give it no URL");
        return false;
    }
    if (o.tap && o.json) {
        status = environmentError("--tap and --json exclude each other");
        return false;
    }
    return true;
}

std::atomic<bool> interrupted{false};
std::atomic<int> interruptSignal{0};


// Runs every case once, each on its own file, `jobs` at a time; with `live`, prints a
// line for each case as it ends.
std::vector<kest::CaseResult> runRound(const std::vector<kest::Case> &cases, const std::vector<std::string> &fileUrls,
                                       const kest::RunnerConfig &config, unsigned jobs, bool live)
{
    std::vector<kest::CaseResult> results(cases.size());
    std::atomic<std::size_t> next{0};
    std::mutex printing;
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < jobs; ++w)
        workers.emplace_back([&] {
            for (std::size_t i; !interrupted && (i = next++) < cases.size();) {
                results[i] = kest::runCase(cases[i], fileUrls[i], config, interrupted);
                if (live && !interrupted) {
                    std::lock_guard<std::mutex> lock(printing);
                    std::fputs(kest::liveLine(results[i]).c_str(), stdout);
                    std::fflush(stdout);
                }
            }
        });
    for (auto &w : workers) w.join();
    return results;
}

// With --keep: the files the cases left behind.
void keptFiles(const std::vector<kest::Case> &cases, const std::vector<std::string> &fileUrls,
               std::vector<std::string> &kept)
{
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!cases[i].givesUrl) continue;
        try {
            if (kest::remoteSize(fileUrls[i]).has_value()) kept.push_back(kest::redactUrl(fileUrls[i]));
        } catch (const kest::RemoteError &e) {
            std::cerr << "kest: " << e.what() << "\n";
        }
    }
}

// Removes the cases' files. A service may hold a killed writer's file for a moment
// longer, so a file in use is tried again for a few seconds; a service that no longer
// answers at all is reported once, with the files that may remain. A service that
// refuses every change also refuses to remove what was never created: only a refusal
// for a file that is there is reported.
void removeFiles(const std::vector<kest::Case> &cases, const std::vector<std::string> &fileUrls)
{
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!cases[i].givesUrl) continue;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
            try {
                kest::removeRemote(fileUrls[i]);
                break;
            } catch (const kest::RemoteError &e) {
                if (e.noAnswer()) {
                    std::cerr << "kest: " << e.what() << " (the service stopped answering; the files of the cases from "
                              << cases[i].name << " on may remain)\n";
                    return;
                }
                if (e.held() && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
                bool there = true;
                try {
                    there = kest::remoteSize(fileUrls[i]).has_value();
                } catch (const kest::RemoteError &) {
                }
                if (there) std::cerr << "kest: " << e.what() << "\n";
                break;
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Each case reads and builds files of up to 12 MB: keep freed memory for the next
    // case instead of returning it to the kernel, which would hand it back page by page.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    Options o;
    int status = exitPassed;
    if (!parseOptions(argc, argv, o, status)) return status;

    std::string unknown;
    std::vector<kest::Case> cases = selectCases(o.only, unknown);
    if (!unknown.empty()) return environmentError("no case or probe named '" + unknown + "' (see kest --list)");
    if (o.list) {
        for (const auto &c : cases) std::printf("%-26s %-12s %s\n", c.name.c_str(), c.probe.c_str(), c.what.c_str());
        return exitPassed;
    }

    std::string looked;
    kest::RunnerConfig config;
    config.probesDir = findProbes(o.probes, looked);
    if (config.probesDir.empty())
        return environmentError("cannot find the probe programs (looked in " + looked +
                                "); build them, or name their folder with --probes DIR");
    for (const auto &c : cases)
        if (!isExecutable(config.probesDir + "/" + c.probe))
            return environmentError("the probe " + c.probe + " is missing from " + config.probesDir +
                                    "; build it, or name another folder with --probes DIR");
    config.traceLibrary = findTraceLibrary(config.probesDir);
    config.timeout = std::chrono::seconds(o.timeoutSeconds);
    config.probeEnv = kest::environmentWith(kest::clientTimeoutEnvironment());

    // Ctrl-C, SIGTERM and SIGHUP are taken by one thread, which stops the run; every
    // other thread (and each probe, which unblocks them) never sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, s);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    std::thread([stopSignals] {
        int sig = 0;
        while (sigwait(&stopSignals, &sig) == 0) {
            if (interrupted) _exit(128 + sig); // a second one: leave at once
            interruptSignal = sig;
            interrupted = true;
        }
    }).detach();

    kest::boundClientWaits();
    std::unique_ptr<kest::XrootdServer> server;
    std::unique_ptr<kest::XrootdCluster> cluster;
    std::unique_ptr<kest::TempDir> traces;
    std::string base, service;
    try {
        traces = std::make_unique<kest::TempDir>("kest-traces");
        config.traceDir = traces->path();
        if (o.cluster) {
            cluster = std::make_unique<kest::XrootdCluster>();
            base = cluster->url() + "/";
            service = "embedded cluster: manager at " + cluster->url() + ", data servers ds1 and ds2";
            config.locate = [&cluster](const std::string &fileUrl) {
                std::string names;
                for (const auto &address : kest::locateRemote(fileUrl))
                    names += (names.empty() ? "" : ",") + cluster->dataServerAt(address);
                return names;
            };
        } else if (o.url.empty()) {
            server = std::make_unique<kest::XrootdServer>();
            base = server->url() + "/";
            service = "embedded xrootd at " + server->url();
        } else {
            std::string shown = kest::displayUrl(o.url);
            if (std::string why = kest::checkDirectoryUrl(o.url); !why.empty())
                return environmentError("cannot use " + shown + ": " + why +
                                        " (expected root://host[:port]//directory/)");
            base = o.url;
            service = shown;
            // A file created and removed before any case runs: an unreachable service or
            // a missing directory fails here, once, clearly. A service that answers but
            // refuses the file (a read-only export, a directory we may not write) is
            // tested all the same: each case that writes then fails with the reason.
            std::string check = kest::fileInDirectory(base, "kest-" + runId() + "-check");
            try {
                kest::writeRemote(check, "");
                kest::removeRemote(check);
            } catch (const kest::RemoteError &e) {
                if (e.noAnswer() || e.notFound())
                    return environmentError(std::string(e.what()) +
                                            " (check that the service is up and that the directory exists)");
                std::cerr << "kest: " << e.what() << " (the cases that write will fail)\n";
            }
        }
    } catch (const std::exception &e) {
        return environmentError(e.what());
    }
    if (interrupted) return 128 + interruptSignal;

    const bool text = !o.tap && !o.json;
    // A cluster makes each new file wait for its manager's lookup delay: run every case at
    // once so that the waits overlap.
    unsigned jobs = o.jobs > 0   ? static_cast<unsigned>(o.jobs)
                    : o.cluster ? static_cast<unsigned>(cases.size())
                                : std::max(1u, std::thread::hardware_concurrency());
    jobs = std::min<unsigned>(jobs, static_cast<unsigned>(std::max<std::size_t>(1, cases.size())));

    const std::string id = runId();
    kest::RunSummary summary;
    summary.service = service;
    summary.rounds = o.rounds;
    std::vector<std::vector<kest::CaseResult>> rounds;
    auto started = std::chrono::steady_clock::now();
    for (int round = 1; round <= o.rounds && !interrupted; ++round) {
        std::string prefix = "kest-" + id + (o.rounds > 1 ? "-r" + std::to_string(round) : "") + "-";
        std::vector<std::string> fileUrls;
        for (const auto &c : cases) fileUrls.push_back(kest::fileInDirectory(base, prefix + c.name));
        if (text && o.rounds > 1) std::printf("%sround %d of %d\n", round > 1 ? "\n" : "", round, o.rounds);
        rounds.push_back(runRound(cases, fileUrls, config, jobs, text));
        if (o.keep && !interrupted) keptFiles(cases, fileUrls, summary.keptFiles);
        else removeFiles(cases, fileUrls);
    }
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (interrupted) {
        std::cerr << "kest: interrupted; stopped the probes"
                  << (server ? " and the embedded server" : cluster ? " and the embedded cluster" : "") << "\n";
        return 128 + interruptSignal;
    }
    std::vector<kest::CaseResult> results = kest::mergeRounds(rounds);

    if (o.tap) std::fputs(kest::tapReport(results, summary, o.trace).c_str(), stdout);
    else if (o.json) std::fputs(kest::jsonReport(results, summary).c_str(), stdout);
    else std::fputs(("\n" + kest::textReport(results, summary, o.trace)).c_str(), stdout);
    std::fflush(stdout);
    if (!o.junit.empty()) {
        std::ofstream out(o.junit, std::ios::trunc);
        out << kest::junitReport(results, summary);
        if (!out) return environmentError("cannot write the JUnit report to " + o.junit);
    }
    for (const auto &r : results)
        if (r.verdict == kest::Verdict::Fail) return exitFailed;
    return exitPassed;
}
