// A proxy server (the proxy storage plug-in) in front of a plain xrootd: the cases go
// through the proxy; kest prepares and checks the files at the origin, where they are
// stored.
#include "services/configured_server.hh"
#include "services/services.hh"

namespace kest::services {

std::unique_ptr<Service> proxy()
{
    return configuredServer("proxy", "proxy", "ofs.osslib libXrdPss.so\npss.origin {origin}\n", true);
}

} // namespace kest::services
