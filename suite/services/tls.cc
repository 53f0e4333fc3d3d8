// The tls kind: an xrootd over TLS only (see tls_server.hh).
#include "services/tls_server.hh"

#include "tools/process.hh"
#include "tools/safe_file.hh"
#include "tools/temp_dir.hh"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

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

// The run's certificate authority: its folder of trusted authorities, and its key, kept
// in a private folder for as long as a TLS server of the run needs it.
class RunAuthority {
public:
    RunAuthority() : keys_("kest-tls")
    {
        fs::create_directory(caDir());
        if (const char *own = std::getenv("X509_CERT_DIR"); own && *own) {
            std::error_code ec;
            for (const auto &entry : fs::directory_iterator(own, ec))
                fs::create_symlink(entry.path(), caDir() + "/" + entry.path().filename().string(), ec);
        }
    }

    // The one of the process while any server holds it, else a new one.
    static std::shared_ptr<RunAuthority> shared()
    {
        static std::mutex mutex;
        static std::weak_ptr<RunAuthority> current;
        std::lock_guard<std::mutex> lock(mutex);
        std::shared_ptr<RunAuthority> authority = current.lock();
        if (!authority) current = authority = std::make_shared<RunAuthority>();
        return authority;
    }

    std::string caDir() const { return keys_.path() + "/ca"; }

    // A key and certificate for a server at 127.0.0.1, and the server's folder of
    // trusted authorities, as files to place in its folder. The authority itself is made
    // the first time; servers starting at once take their turn.
    std::vector<ServerOptions::File> issue()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string d = keys_.path();
        if (hash_.empty()) {
            openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                     d + "/ca.key", "-out", d + "/ca.crt", "-days", "2", "-subj", "/CN=kest run authority", "-addext",
                     "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
            std::string hash = openssl({"x509", "-hash", "-noout", "-in", d + "/ca.crt"});
            hash = hash.substr(0, hash.find_first_of("\r\n"));
            ca_ = readWhole(d + "/ca.crt");
            // Replaces a link of the same name to an authority of X509_CERT_DIR, never
            // writing through it.
            if (std::string why = writeFile(caDir() + "/" + hash + ".0", ca_, 0644); !why.empty())
                throw std::runtime_error("cannot write the run's certificate authority: " + why);
            hash_ = hash;
        }
        openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"});
        if (std::string why = writeFile(d + "/server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                                           "keyUsage=digitalSignature,keyEncipherment\n"
                                                           "extendedKeyUsage=serverAuth\n");
            !why.empty())
            throw std::runtime_error("cannot write the server certificate's extensions: " + why);
        openssl({"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.crt", "-CAkey", d + "/ca.key",
                 "-CAcreateserial", "-out", d + "/server.crt", "-days", "2", "-extfile", d + "/server.ext"});
        const std::string crt = readWhole(d + "/server.crt"), key = readWhole(d + "/server.key");
        // The server's key goes to it alone.
        for (const char *made : {"server.key", "server.csr", "server.crt"}) fs::remove(d + "/" + made);
        return {{"tls/server.crt", [crt](const std::string &) { return crt; }, 0644},
                {"tls/server.key", [key](const std::string &) { return key; }, 0400},
                {"ca/" + hash_ + ".0", [ca = ca_](const std::string &) { return ca; }, 0644}};
    }

private:
    std::mutex mutex_;
    std::string hash_, ca_; // the authority's, once made
    TempDir keys_;
};

TlsServer::TlsServer(std::string what, ServerOptions options)
    : ConfiguredServer(std::move(what), std::move(options)), authority_(RunAuthority::shared())
{
}

std::vector<std::string> TlsServer::clientEnvironment() const { return {"X509_CERT_DIR=" + authority_->caDir()}; }

void TlsServer::prepare(ServerOptions &options)
{
    for (ServerOptions::File &f : authority_->issue()) options.files.push_back(std::move(f));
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
