/*
 * Runs one embedded xrootd as a service for the cases, with an origin server behind it or a relay
 * before it where asked. start() builds the parts in the order they need each other and stop()
 * drops them in reverse. In between, the URL methods choose among those parts: cases go through
 * the relay if there is one, while kest's own checks go to where the files are stored.
 */
#include "services/configured_server.hh"

#include "services/confine.hh"

#include "tools/text.hh"

namespace kest::services {

ConfiguredServer::ConfiguredServer(std::string what, ServerOptions options, bool withOrigin)
    : what_(std::move(what)), options_(std::move(options)), withOrigin_(withOrigin)
{
}

std::unique_ptr<Service> configuredServer(const std::string &name, std::string what, std::string extraConfig,
                                          bool withOrigin)
{
    ServerOptions options;
    options.name = name;
    options.extraConfig = std::move(extraConfig);
    return std::make_unique<ConfiguredServer>(std::move(what), std::move(options), withOrigin);
}

void ConfiguredServer::start()
{
    try {
        // A copy, so that options_ keeps its {origin} placeholder and a later start() can fill it
        // in with the address of that run's origin.
        ServerOptions options = options_;
        prepare(options);
        if (withOrigin_) {
            ServerOptions plain;
            plain.name = "origin";
            plain.ownDisk = options.ownDisk; // it stores the files
            // The origin has to be made first, since its address goes into the configuration that
            // the front server is built with.
            origin_ = std::make_unique<XrootdServer>(plain);
            options.extraConfig = replaceAll(options.extraConfig, "{origin}", origin_->address());
        }
        server_ = std::make_unique<XrootdServer>(options);
        if (relayed_ && unrelayable().empty()) relay_ = std::make_unique<Relay>(server_->address());
        // Made last, as it is handed the server, origin and relay from above; where there is no
        // origin or relay it gets a null pointer.
        faults_ = std::make_unique<ServerFaults>(*server_, origin_.get(), relay_.get(), unrelayable());
    } catch (const std::runtime_error &e) {
        throw ServiceError(e.what());
    }
}

// The relay reads XRootD in the clear only.
std::string ConfiguredServer::unrelayable() const
{
    if (scheme() == "root") return "";
    return std::string("its clients speak ") + (scheme() == "http" ? "HTTP" : "XRootD over TLS") +
           ", which kest's relay does not read";
}

std::string ConfiguredServer::baseUrl() const
{
    const std::string s = scheme();
    if (s == "http") return "http://127.0.0.1:" + std::to_string(server_->httpPort()) + "//";
    if (relay_) return relayedUrl(*relay_);
    return s + "://" + server_->address() + "//";
}

// kest's own requests go where the files are stored: to the origin behind a proxy, to the
// root:// port of an HTTP door, to the server behind kest's relay, else where the probes go.
std::string ConfiguredServer::checkBaseUrl() const
{
    if (origin_) return origin_->url() + "/";
    return scheme() == "http" || relay_ ? server_->url() + "/" : baseUrl();
}

std::string ConfiguredServer::description() const
{
    // runSuite() asks for a description before it calls start(), when there is no address to give
    // yet.
    if (!server_) return "embedded " + what_;
    const std::string at = relay_ ? server_->url() : baseUrl().substr(0, baseUrl().size() - 1);
    std::string d = "embedded " + what_ + " at " + at;
    if (relay_) d += " through kest's relay at " + relay_->address();
    if (origin_) d += " in front of xrootd at " + origin_->url();
    else if (scheme() == "http") d += " (files checked through " + server_->url() + ")";
    return d;
}

void ConfiguredServer::stop()
{
    // The faults object goes first because it was given the other three. Resetting an empty
    // pointer does nothing, so this also clears up after a start() that failed halfway.
    faults_.reset();
    relay_.reset();
    server_.reset();
    origin_.reset();
}

Service::Daemons ConfiguredServer::daemons() const
{
    Daemons d{{server_->pid()}, server_->logPath(), {}};
    if (origin_) {
        d.pids.push_back(origin_->pid());
        d.dataServers["origin"] = origin_->url();
    }
    return d;
}

} // namespace kest::services

namespace kest::services {

std::vector<std::uint64_t> ConfiguredServer::configuredSizes() const
{
    return services::configuredSizes(options_.baseConfig + "\n" + options_.extraConfig);
}

std::vector<Service::DaemonLog> ConfiguredServer::logs() const
{
    std::vector<DaemonLog> all;
    if (origin_) all = daemonLogs(origin_->logPaths("origin "));
    for (DaemonLog &log : daemonLogs(server_->logPaths())) all.push_back(std::move(log));
    return all;
}

} // namespace kest::services
