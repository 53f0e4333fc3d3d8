// The tls kind: an xrootd over TLS only (see tls_server.hh).
#include "services/tls_server.hh"

#include "tools/process.hh"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kest::services {

namespace {

namespace fs = std::filesystem;

std::string readWhole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string openssl(const std::vector<std::string> &args)
{
    return runTool("openssl", args, "openssl", "making the run's certificates");
}

} // namespace

const char *const TlsServer::tlsConfig = "xrd.tls {folder}/tls/server.crt {folder}/tls/server.key\n"
                                         "xrd.tlsca certdir {folder}/ca\n"
                                         "xrootd.tls all\n";

TlsServer::TlsServer(std::string what, ServerOptions options)
    : ConfiguredServer(std::move(what), std::move(options)), keys_("kest-tls")
{
    fs::create_directory(caDir());
    if (const char *own = std::getenv("X509_CERT_DIR"); own && *own) {
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(own, ec))
            fs::create_symlink(entry.path(), caDir() + "/" + entry.path().filename().string(), ec);
    }
}

std::vector<std::string> TlsServer::clientEnvironment() const { return {"X509_CERT_DIR=" + caDir()}; }

void TlsServer::prepare(ServerOptions &options)
{
    const std::string d = keys_.path();
    // The authority, then the server's key and its certificate, signed by it.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             d + "/ca.key", "-out", d + "/ca.crt", "-days", "2", "-subj", "/CN=kest run authority", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"});
    std::ofstream(d + "/server.ext") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                        "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
    openssl({"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.crt", "-CAkey", d + "/ca.key",
             "-CAcreateserial", "-out", d + "/server.crt", "-days", "2", "-extfile", d + "/server.ext"});
    std::string hash = openssl({"x509", "-hash", "-noout", "-in", d + "/ca.crt"});
    hash = hash.substr(0, hash.find_first_of("\r\n"));
    const std::string ca = readWhole(d + "/ca.crt"), crt = readWhole(d + "/server.crt"),
                      key = readWhole(d + "/server.key");
    // Only the certificates stay in kest's folder; the keys go (the server's, to it).
    for (const char *secret : {"ca.key", "server.key", "server.csr"}) fs::remove(d + "/" + secret);
    std::ofstream(caDir() + "/" + hash + ".0") << ca;
    options.files.push_back({"tls/server.crt", [crt](const std::string &) { return crt; }, 0644});
    options.files.push_back({"tls/server.key", [key](const std::string &) { return key; }, 0400});
    options.files.push_back({"ca/" + hash + ".0", [ca](const std::string &) { return ca; }, 0644});
}

namespace {

std::unique_ptr<Service> make()
{
    ServerOptions options;
    options.name = "tls";
    options.extraConfig = TlsServer::tlsConfig;
    return std::make_unique<TlsServer>("xrootd over TLS", options);
}

const RegisterKind registered({
    "tls", "a data server speaking XRootD over TLS only (roots://), with certificates made for the run", 50, make});

} // namespace

} // namespace kest::services
