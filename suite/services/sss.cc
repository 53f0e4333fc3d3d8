// An xrootd that lets in only clients that prove a shared secret (the sss protocol). The
// secret is a keytab made for the run with xrdsssadmin: the server holds its own copy,
// the client finds the other through XrdSecSSSKT. A client without it is refused.
#include "services/configured_server.hh"

#include "tools/process.hh"
#include "tools/temp_dir.hh"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kest::services {

namespace {

class SharedSecretServer : public ConfiguredServer {
public:
    SharedSecretServer(std::string what, ServerOptions options)
        : ConfiguredServer(std::move(what), std::move(options)), keys_("kest-sss")
    {
    }

    std::vector<std::string> clientEnvironment() const override { return {"XrdSecSSSKT=" + keytab()}; }

protected:
    // The server refuses a login that reached it through another address ("Invalid
    // exchange"), as it should a man in the middle.
    std::string unrelayable() const override
    {
        return "its shared-secret login is bound to the address the client reached, which a relay changes";
    }
    void prepare(ServerOptions &options) override
    {
        // The identity the server gives a client with the key: the user the server runs as.
        const passwd *user = geteuid() == 0 ? getpwnam(options.user.c_str()) : getpwuid(geteuid());
        const group *grp = user ? getgrgid(user->pw_gid) : nullptr;
        if (!user || !grp) throw std::runtime_error("cannot find the user and group for the run's sss key");
        runTool("xrdsssadmin", {"-k", "kest", "-u", user->pw_name, "-g", grp->gr_name, "add", keytab()}, "xrootd-server",
                "making the run's keytab");
        std::ifstream in(keytab(), std::ios::binary);
        std::stringstream key;
        key << in.rdbuf();
        options.files.push_back({"sss.keytab", [k = key.str()](const std::string &) { return k; }, 0600});
    }

private:
    std::string keytab() const { return keys_.path() + "/client.keytab"; }

    TempDir keys_;
};

std::unique_ptr<Service> make()
{
    ServerOptions options;
    options.name = "sss";
    options.extraConfig = "xrootd.seclib libXrdSec.so\n"
                          "sec.protocol sss -s {folder}/sss.keytab\n"
                          "sec.protbind * only sss\n";
    return std::make_unique<SharedSecretServer>("xrootd requiring a shared secret", options);
}

const RegisterKind registered({
    "sss", "a data server that lets in only clients with a shared secret (sss), keytab made for the run", 80, make});

} // namespace

} // namespace kest::services
