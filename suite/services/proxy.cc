// A proxy server (the proxy storage plug-in) in front of a plain xrootd: the cases go
// through the proxy; kest prepares and checks the files at the origin, where they are
// stored.
#include "services/configured_server.hh"

namespace kest::services {

namespace {

std::unique_ptr<Service> make()
{
    return configuredServer("proxy", "proxy", "ofs.osslib libXrdPss.so\npss.origin {origin}\n", true);
}

const RegisterKind registered({
    "proxy", "a proxy server (the proxy storage plug-in) in front of a data server", 30, make});

} // namespace

} // namespace kest::services
