// The kinds of service, one file each; kinds.cc lists them.
#pragma once

#include "service.hh"

#include <memory>
#include <string>

namespace kest::services {

std::unique_ptr<Service> embeddedServer();
std::unique_ptr<Service> embeddedCluster();
std::unique_ptr<Service> givenUrl(const std::string &url);

} // namespace kest::services
