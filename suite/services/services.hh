// The services chosen otherwise than by kind: the operator's URL, and a server of kest's
// own on the operator's configuration file. Each kind registers itself (see service.hh).
#pragma once

#include "services/service.hh"

#include <memory>
#include <string>

namespace kest::services {

std::unique_ptr<Service> givenUrl(const std::string &url);
std::unique_ptr<Service> operatorConfig(const std::string &path);

} // namespace kest::services
