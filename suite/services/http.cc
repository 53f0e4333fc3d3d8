// An xrootd that also serves HTTP (the XrdHttp protocol) on a port of its own: the cases'
// URLs are http://, which the probes reach through the client library's HTTP plug-in;
// kest prepares and checks the files through the same server's root:// port.
#include "services/configured_server.hh"
#include "services/services.hh"

namespace kest::services {

namespace {

class HttpDoor : public ConfiguredServer {
public:
    using ConfiguredServer::ConfiguredServer;

protected:
    std::string scheme() const override { return "http"; }
};

} // namespace

std::unique_ptr<Service> http()
{
    ServerOptions options;
    options.name = "http";
    options.httpPort = true;
    options.extraConfig = "xrd.protocol XrdHttp:{http} libXrdHttp.so\n";
    return std::make_unique<HttpDoor>("xrootd's HTTP door", options);
}

} // namespace kest::services
