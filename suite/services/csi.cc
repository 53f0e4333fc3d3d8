// An xrootd whose storage is wrapped in the integrity-checking layer (libXrdOssCsi),
// which keeps a checksum of every page it stores.
#include "services/configured_server.hh"

namespace kest::services {

namespace {

std::unique_ptr<Service> make()
{
    return configuredServer("csi", "xrootd with the integrity layer", "ofs.osslib ++ libXrdOssCsi.so\n");
}

const RegisterKind registered({
    "csi", "a data server whose storage is wrapped in the integrity-checking layer (libXrdOssCsi)", 90, make});

} // namespace

} // namespace kest::services
