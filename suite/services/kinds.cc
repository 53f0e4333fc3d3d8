/*
 * Turns a choice of service into a Service object, or throws a ServiceError that lists the
 * registered kinds.
 */
#include "services/service.hh"

#include "services/services.hh"

namespace kest {

const std::vector<ServiceKind> &serviceKinds() { return Registry<ServiceKind>::all(); }

std::unique_ptr<Service> makeService(const ServiceChoice &choice)
{
    // The order is the precedence: a URL that is set hides the file and the kind, which then go
    // unchecked.
    if (choice.url) return services::givenUrl(*choice.url);
    if (!choice.configFile.empty()) return services::operatorConfig(choice.configFile);
    if (const ServiceKind *kind = Registry<ServiceKind>::find(choice.kind)) return kind->make();
    std::string known;
    for (const ServiceKind &k : serviceKinds()) known += (known.empty() ? "" : ", ") + k.name;
    throw ServiceError("no kind of service named '" + choice.kind + "' (known: " + known + ")");
}

} // namespace kest
