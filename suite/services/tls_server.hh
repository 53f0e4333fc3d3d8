// An xrootd that speaks XRootD over TLS only (roots://), with a server certificate (for IP
// 127.0.0.1) signed by a certificate authority made for the run with openssl. The client
// trusts that authority for this run alone: X509_CERT_DIR names a folder of the run's own
// that holds it (and whatever the user's own X509_CERT_DIR holds, linked). Every TLS
// server of the run shares the one authority and folder, as kest's own client has one
// X509_CERT_DIR for all of them. The tls kind is this server; a kind that needs TLS
// beneath something else builds on it.
#pragma once

#include "services/configured_server.hh"

#include <memory>
#include <string>
#include <vector>

namespace kest::services {

class RunAuthority;

class TlsServer : public ConfiguredServer {
public:
    // `options.extraConfig` holds tlsConfig among its lines.
    TlsServer(std::string what, ServerOptions options);

    std::vector<std::string> clientEnvironment() const override;

    // The lines that make the server speak TLS only, with the run's certificates.
    static const char *const tlsConfig;

protected:
    std::string scheme() const override { return "roots"; }
    void prepare(ServerOptions &options) override;

private:
    std::shared_ptr<RunAuthority> authority_;
};

} // namespace kest::services
