// A caching proxy (the proxy file cache plug-in, XCache) in front of a plain xrootd; it
// keeps what it serves in its own folder. Less than 1 GB of memory for the cache and it
// does not start.
#include "services/configured_server.hh"

namespace kest::services {

namespace {

std::unique_ptr<Service> make()
{
    return configuredServer("xcache", "caching proxy",
                            "ofs.osslib libXrdPss.so\npss.origin {origin}\npss.cachelib libXrdPfc.so\npfc.ram 1g\n",
                            true);
}

const RegisterKind registered({
    "xcache", "a caching proxy (the proxy file cache plug-in) in front of a data server", 40, make});

} // namespace

} // namespace kest::services
