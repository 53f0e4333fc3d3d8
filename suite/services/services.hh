// The kinds of service, one file each; kinds.cc lists them.
#pragma once

#include "services/service.hh"

#include <memory>
#include <string>

namespace kest::services {

std::unique_ptr<Service> embeddedServer();
std::unique_ptr<Service> embeddedCluster();
std::unique_ptr<Service> posc();
std::unique_ptr<Service> proxy();
std::unique_ptr<Service> xcache();
std::unique_ptr<Service> tls();
std::unique_ptr<Service> http();
std::unique_ptr<Service> sss();
std::unique_ptr<Service> csi();
std::unique_ptr<Service> givenUrl(const std::string &url);
std::unique_ptr<Service> operatorConfig(const std::string &path);

} // namespace kest::services
