// Where the cases run: a storage service that kest starts itself (an embedded server or
// cluster) or one the operator names by URL. The runner brings it up, checks it, runs the
// cases below its base URL, asks which data server holds a file, and stops it.
//
// A new kind of service is one file under services/ that registers itself (see
// ServiceKind below).
#pragma once

#include "cases/cases.hh"
#include "tools/registry.hh"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kest {

class Faults;

// A service that cannot be used: one line for the operator, saying what failed and what
// to do. No secret in it.
struct ServiceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Service {
public:
    virtual ~Service() = default;

    // Brings the service up (or checks the given URL) and returns once it serves requests;
    // throws ServiceError when it cannot.
    virtual void start() = 0;

    // Checks made once the service is up, before any case, each request bounded by
    // `requestSeconds`: one that cannot be used at all throws ServiceError; what the
    // operator should know all the same (a service that refuses what the cases need: they
    // run and fail with its reason) comes back as lines to show.
    virtual std::vector<std::string> preflight(std::uint16_t /*requestSeconds*/) { return {}; }

    // The directory URL below which each case gets its own file, ending in '/': what the
    // probes are given.
    virtual std::string baseUrl() const = 0;

    // The same directory as kest itself reaches it to prepare and check the files, where
    // that differs from what the probes use (another protocol, a proxy's origin): the
    // verdict is on what the service stored.
    virtual std::string checkBaseUrl() const { return baseUrl(); }

    // What the client library needs in its environment to reach the service (a CA folder,
    // a keytab), as NAME=VALUE: for the probes and for kest itself. Known as soon as the
    // service is made, before it starts.
    virtual std::vector<std::string> clientEnvironment() const { return {}; }

    // The version of xrootd a service kest did not start answers as, once preflight found
    // it ("v5.5.3"); "" when it does not say it is xrootd. What is known of xrootd holds
    // for it too.
    virtual std::string xrootdVersion() const { return ""; }

    // Cases only this service has (refusals of what it guards), run after the table's
    // cases and chosen by --only alike. Known as soon as the service is made.
    virtual std::vector<Case> ownCases() const { return {}; }

    // What was tested, for the reports, secrets hidden: "embedded xrootd at root://...".
    virtual std::string description() const = 0;

    // The name of the data server(s) holding the file at `fileUrl`, for a service that has
    // several; "" for one that has one. Each request waits at most `requestSeconds`.
    virtual std::string holder(const std::string & /*fileUrl*/, std::uint16_t /*requestSeconds*/) const
    {
        return "";
    }

    // How many cases at once suit this service when the operator does not say; 0 leaves it
    // to the runner.
    virtual unsigned preferredJobs(std::size_t /*cases*/) const { return 0; }

    // Stops what start() started and removes its folders; the destructor does it too.
    virtual void stop() {}

    // What stop() ends, as a line about an interrupted run names it ("the embedded
    // server"); "" when kest started nothing.
    virtual std::string stoppedOnExit() const { return ""; }

    // The processes kest started for it, its main log and each data server's own URL by
    // name (none for a given URL): for the test fixtures, which watch and reach them.
    struct Daemons {
        std::vector<pid_t> pids;
        std::string log;
        std::map<std::string, std::string> dataServers;
    };
    virtual Daemons daemons() const { return {}; }

    // The log of each daemon kest started for it, by a name for the reports ("xrootd",
    // "origin xrootd", "ds1 cmsd"); none for a given URL. Known once start() returned.
    struct DaemonLog {
        std::string name;
        std::string path;
    };
    virtual std::vector<DaemonLog> logs() const { return {}; }

    // The sizes at which the service's configuration has its server split or buffer a call
    // (configuredSizes), which exploring draws lengths and offsets around besides the usual
    // boundaries; none where the configuration is not kest's to read.
    virtual std::vector<std::uint64_t> configuredSizes() const { return {}; }

    // The faults kest can make to it (services/faults.hh), once start() returned; nullptr
    // for a service kest did not start, or one it cannot break.
    virtual Faults *faults() { return nullptr; }
    // Asked before start() when faults will be made: what they need is made as it starts
    // (its export on a file system of its own, which can be filled).
    virtual void prepareFaults() {}
};

// Logs named as XrootdServer::logPaths and XrootdCluster::logPaths give them.
inline std::vector<Service::DaemonLog> daemonLogs(const std::vector<std::pair<std::string, std::string>> &named)
{
    std::vector<Service::DaemonLog> all;
    for (const auto &[name, path] : named) all.push_back({name, path});
    return all;
}

// Which service to run on: a kind that kest starts itself, by name, or the URL of an
// existing one.
struct ServiceChoice {
    std::string kind = "plain";     // ignored when a URL or a configuration file is given
    std::optional<std::string> url; // given, even empty: the service at that URL
    std::string configFile;         // the operator's own server configuration
};

// A kind kest can start itself. Each kind's file registers it with a static object:
//
//     const RegisterKind registered({"posc", "a data server that ...", 20, [] { return ...; }});
//
// and --config, --matrix, --list-configs and the bash completion know it.
struct ServiceKind {
    std::string name;  // "plain", "cluster"
    std::string about; // one line
    int place;         // where it is listed (--list-configs, the matrix's columns)
    std::function<std::unique_ptr<Service>()> make;
};
using RegisterKind = Registration<ServiceKind>;

// Every kind, in the order they are listed.
const std::vector<ServiceKind> &serviceKinds();

// The service chosen; throws ServiceError for a kind that does not exist.
std::unique_ptr<Service> makeService(const ServiceChoice &choice);

} // namespace kest
