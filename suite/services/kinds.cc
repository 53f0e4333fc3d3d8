#include "services/service.hh"

#include "services/services.hh"

#include <functional>

namespace kest {

namespace {

struct Kind {
    ServiceKind shown;
    std::function<std::unique_ptr<Service>()> make;
};

// Every kind of service kest starts itself, one line each.
const std::vector<Kind> &kinds()
{
    static const std::vector<Kind> all = {
        {{"plain", "one xrootd data server"}, services::embeddedServer},
        {{"posc", "a data server that keeps a file only once its writer closed it (persist-on-close)"},
         services::posc},
        {{"proxy", "a proxy server (the proxy storage plug-in) in front of a data server"}, services::proxy},
        {{"xcache", "a caching proxy (the proxy file cache plug-in) in front of a data server"}, services::xcache},
        {{"tls", "a data server speaking XRootD over TLS only (roots://), with certificates made for the run"},
         services::tls},
        {{"http", "a data server's HTTP door (XrdHttp), reached through the client's HTTP plug-in"}, services::http},
        {{"cluster", "a manager (redirector) and two data servers, each an xrootd with its cmsd"},
         services::embeddedCluster},
        {{"sss", "a data server that lets in only clients with a shared secret (sss), keytab made for the run"},
         services::sss},
        {{"csi", "a data server whose storage is wrapped in the integrity-checking layer (libXrdOssCsi)"},
         services::csi},
    };
    return all;
}

} // namespace

const std::vector<ServiceKind> &serviceKinds()
{
    static const std::vector<ServiceKind> shown = [] {
        std::vector<ServiceKind> out;
        for (const Kind &k : kinds()) out.push_back(k.shown);
        return out;
    }();
    return shown;
}

std::unique_ptr<Service> makeService(const ServiceChoice &choice)
{
    if (choice.url) return services::givenUrl(*choice.url);
    if (!choice.configFile.empty()) return services::operatorConfig(choice.configFile);
    for (const Kind &k : kinds())
        if (k.shown.name == choice.kind) return k.make();
    std::string known;
    for (const Kind &k : kinds()) known += (known.empty() ? "" : ", ") + k.shown.name;
    throw ServiceError("no kind of service named '" + choice.kind + "' (known: " + known + ")");
}

} // namespace kest
