// An xrootd that keeps a file only once its writer closed it successfully
// (persist-on-successful-close). The default hold keeps a dead writer's file for ten
// minutes, during which other clients wait for it: no hold, so it goes at once.
#include "services/configured_server.hh"

namespace kest::services {

namespace {

std::unique_ptr<Service> make()
{
    return configuredServer("posc", "xrootd with persist-on-close", "ofs.persist auto hold 0\n");
}

const RegisterKind registered({
    "posc", "a data server that keeps a file only once its writer closed it (persist-on-close)", 20, make});

} // namespace

} // namespace kest::services
