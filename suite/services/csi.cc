// An xrootd whose storage is wrapped in the integrity-checking layer (libXrdOssCsi),
// which keeps a checksum of every page it stores.
#include "services/configured_server.hh"
#include "services/services.hh"

namespace kest::services {

std::unique_ptr<Service> csi()
{
    return configuredServer("csi", "xrootd with the integrity layer", "ofs.osslib ++ libXrdOssCsi.so\n");
}

} // namespace kest::services
