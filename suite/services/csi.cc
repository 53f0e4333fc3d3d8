// An xrootd whose storage is wrapped in the integrity-checking layer (libXrdOssCsi),
// which keeps a checksum of every page it stores.
#include "services/configured_server.hh"
#include "services/services.hh"

namespace kest::services {

std::unique_ptr<Service> csi()
{
    ServerOptions options;
    options.name = "csi";
    options.extraConfig = "ofs.osslib ++ libXrdOssCsi.so\n";
    return std::make_unique<ConfiguredServer>("xrootd with the integrity layer", options);
}

} // namespace kest::services
