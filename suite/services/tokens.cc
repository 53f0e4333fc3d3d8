// An xrootd over TLS that lets in only clients that show a bearer token (the ztn protocol)
// and lets each do what its token's scope allows (the SciTokens authorization plug-in).
// Everything is made for the run and works offline: an EC key signs the tokens, and its
// public half is stored in the SciTokens library's key cache, which the server is given a
// copy of (so it never asks the issuer for it). The probes and kest itself find their
// token through BEARER_TOKEN_FILE, a file only kest's user may read; no token is shown.
#include "services/tls_server.hh"

#include "cases/cases.hh"
#include "tools/process.hh"
#include "tools/safe_file.hh"
#include "tools/temp_dir.hh"

#include <scitokens/scitokens.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace kest::services {

namespace {

namespace fs = std::filesystem;

const char *const issuer = "https://kest.invalid";
const char *const audience = "https://kest.invalid/run";
const char *const keyId = "kest-run";

// What a token lets its holder do: read, change and create anywhere below the export.
const char *const fullScope = "storage.read:/ storage.modify:/ storage.create:/";
const char *const readScope = "storage.read:/";

std::string readWhole(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A SciTokens call's error: its message, then freed.
[[noreturn]] void failed(const std::string &doing, char *err)
{
    const std::string why = err ? err : "no reason given";
    std::free(err);
    throw std::runtime_error("cannot " + doing + " for the run: " + why);
}

// A token for the run signed with `key`, allowing `scope`, valid for a day.
std::string signToken(SciTokenKey key, const char *scope)
{
    std::unique_ptr<void, void (*)(SciToken)> token(scitoken_create(key), scitoken_destroy);
    if (!token) throw std::runtime_error("cannot make a token for the run");
    scitoken_set_serialize_profile(token.get(), WLCG_1_0);
    scitoken_set_lifetime(token.get(), 24 * 3600);
    char *err = nullptr;
    for (const auto &[claim, value] : {std::pair<const char *, const char *>{"iss", issuer},
                                       {"aud", audience}, {"sub", "kest"}, {"scope", scope}})
        if (scitoken_set_claim_string(token.get(), claim, value, &err) != 0) failed("set a token's claims", err);
    char *text = nullptr;
    if (scitoken_serialize(token.get(), &text, &err) != 0) failed("sign a token", err);
    std::string signed_(text);
    std::free(text);
    return signed_;
}

// A file only kest's user may read, with `content`.
void writePrivate(const std::string &path, const std::string &content)
{
    if (std::string why = writeFile(path, content, 0600); !why.empty())
        throw std::runtime_error("cannot write " + path + ": " + why);
}

// The library keeps its key cache where XDG_CACHE_HOME says when it is called: for the
// call that stores the run's key, the run's own cache folder.
class CacheHome {
public:
    explicit CacheHome(const std::string &folder)
    {
        if (const char *was = std::getenv("XDG_CACHE_HOME")) was_ = was;
        setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    }
    ~CacheHome()
    {
        if (was_) setenv("XDG_CACHE_HOME", was_->c_str(), 1);
        else unsetenv("XDG_CACHE_HOME");
    }
    CacheHome(const CacheHome &) = delete;
    CacheHome &operator=(const CacheHome &) = delete;

private:
    std::optional<std::string> was_;
};

class TokenServer : public TlsServer {
public:
    // Makes the key, stores its public half in the run's key cache and signs the tokens
    // while the service is made, as no other thread runs then (the library finds its cache
    // through an environment variable). What fails is said when the service starts.
    TokenServer(std::string what, ServerOptions options)
        : TlsServer(std::move(what), std::move(options)), tokens_("kest-tokens")
    {
        try {
            makeTokens();
        } catch (const std::exception &e) {
            unready_ = e.what();
        }
    }

    // The TLS client's setting and the run's token (and none that the user's environment
    // names).
    std::vector<std::string> clientEnvironment() const override
    {
        std::vector<std::string> env = TlsServer::clientEnvironment();
        env.insert(env.end(), {"BEARER_TOKEN", "BEARER_TOKEN_FILE=" + tokenFile("full")});
        return env;
    }

    // Refusals: every writer with a token that only reads, and every probe without one.
    std::vector<Case> ownCases() const override
    {
        std::vector<Case> cases = refusedCases("read-only-token", "a token that allows reading only",
                                               {"BEARER_TOKEN_FILE=" + tokenFile("read")}, true);
        for (Case &c : refusedCases("no-token", "no token (its file is not there)",
                                    {"BEARER_TOKEN_FILE=" + tokenFile("none")}, false))
            cases.push_back(std::move(c));
        return cases;
    }

protected:
    void prepare(ServerOptions &options) override
    {
        if (!unready_.empty()) throw std::runtime_error(unready_);
        TlsServer::prepare(options);
        // The server's copy of the key cache, its own to read and write, and its
        // authorization: the run's issuer, whose scopes map onto the whole export.
        for (const auto &entry : fs::recursive_directory_iterator(cacheDir()))
            if (entry.is_regular_file())
                options.files.push_back({"cache/" + fs::relative(entry.path(), cacheDir()).string(),
                                         [c = readWhole(entry.path())](const std::string &) { return c; }, 0600});
        options.files.push_back({"scitokens.cfg",
                                 [](const std::string &) {
                                     return std::string("[Global]\naudience = ") + audience + "\n\n[Issuer kest]\n" +
                                            "issuer = " + issuer + "\nbase_path = /\n";
                                 },
                                 0644});
    }

private:
    void makeTokens()
    {
        fs::create_directory(cacheDir());
        const std::string d = tokens_.path();
        runTool("openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", d + "/key.pem"},
                "openssl", "making the run's token key");
        runTool("openssl", {"pkey", "-in", d + "/key.pem", "-pubout", "-out", d + "/public.pem"}, "openssl",
                "making the run's token key");
        const std::string privateKey = readWhole(d + "/key.pem"), publicKey = readWhole(d + "/public.pem");
        fs::remove(d + "/key.pem");
        fs::remove(d + "/public.pem");

        char *err = nullptr;
        {
            CacheHome home(cacheDir());
            if (scitoken_store_public_ec_key(issuer, keyId, publicKey.c_str(), &err) != 0)
                failed("store the token key", err);
        }
        std::unique_ptr<void, void (*)(SciTokenKey)> key(
            scitoken_key_create(keyId, "ES256", publicKey.c_str(), privateKey.c_str(), &err), scitoken_key_destroy);
        if (!key) failed("load the token key", err);
        writePrivate(tokenFile("full"), signToken(key.get(), fullScope));
        writePrivate(tokenFile("read"), signToken(key.get(), readScope));
    }

    std::string cacheDir() const { return tokens_.path() + "/cache"; }
    // "full", "read", or "none" (never made).
    std::string tokenFile(const std::string &which) const { return tokens_.path() + "/" + which + ".token"; }

    TempDir tokens_;
    std::string unready_; // why the tokens could not be made
};

std::unique_ptr<Service> make()
{
    ServerOptions options;
    options.name = "tokens";
    options.extraConfig = std::string(TlsServer::tlsConfig) +
                          "xrootd.seclib libXrdSec.so\n"
                          "sec.protocol ztn\n"
                          "sec.protbind * only ztn\n"
                          "ofs.authorize\n"
                          "ofs.authlib libXrdAccSciTokens.so config={folder}/scitokens.cfg\n";
    options.env = {"XDG_CACHE_HOME={folder}/cache"};
    return std::make_unique<TokenServer>("xrootd requiring a bearer token", options);
}

const RegisterKind registered({"tokens",
                               "a data server over TLS that lets in only clients with a bearer token (ztn, SciTokens), "
                               "keys and tokens made for the run",
                               100, make});

} // namespace

} // namespace kest::services
