// An xrootd that keeps a file only once its writer closed it successfully
// (persist-on-successful-close). The default hold keeps a dead writer's file for ten
// minutes, during which other clients wait for it: no hold, so it goes at once.
#include "services/configured_server.hh"
#include "services/services.hh"

namespace kest::services {

std::unique_ptr<Service> posc()
{
    ServerOptions options;
    options.name = "posc";
    options.extraConfig = "ofs.persist auto hold 0\n";
    return std::make_unique<ConfiguredServer>("xrootd with persist-on-close", options);
}

} // namespace kest::services
