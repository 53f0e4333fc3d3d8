// An xrootd that also serves HTTP (the XrdHttp protocol) on a port of its own: the cases'
// URLs are http://, which the probes reach through the client library's HTTP plug-in;
// kest prepares and checks the files through the same server's root:// port.
#include "services/configured_server.hh"

namespace kest::services {

namespace {

class HttpDoor : public ConfiguredServer {
public:
    using ConfiguredServer::ConfiguredServer;

protected:
    std::string scheme() const override { return "http"; }
};

std::unique_ptr<Service> make()
{
    ServerOptions options;
    options.name = "http";
    options.httpPort = true;
    options.extraConfig = "xrd.protocol XrdHttp:{http} libXrdHttp.so\n";
    return std::make_unique<HttpDoor>("xrootd's HTTP door", options);
}

const RegisterKind registered({
    "http", "a data server's HTTP door (XrdHttp), reached through the client's HTTP plug-in", 60, make});

} // namespace

} // namespace kest::services
