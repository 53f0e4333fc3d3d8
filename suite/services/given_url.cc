// A service the operator names by the URL of a directory on it.
#include "services/services.hh"

#include "tools/handshake.hh"
#include "redact.hh"
#include "tools/remote.hh"
#include "tools/url.hh"

#include <algorithm>
#include <cctype>

namespace kest::services {

namespace {

bool tlsScheme(const std::string &url) { return url.rfind("roots://", 0) == 0 || url.rfind("xroots://", 0) == 0; }

// The version an xrootd server gives when asked its configuration's "version" ("v5.5.3");
// "" for any other server (another implementation of the protocol answers otherwise, or
// not at all).
std::string xrootdVersionAt(const std::string &url, std::uint16_t requestSeconds)
{
    try {
        const std::string version = queryRemoteConfig(url, "version", requestSeconds);
        const bool xrootd = version.size() > 1 && version.size() < 64 && version[0] == 'v' &&
                            std::isdigit(static_cast<unsigned char>(version[1])) &&
                            std::all_of(version.begin(), version.end(), [](unsigned char c) { return std::isgraph(c); });
        return xrootd ? version : "";
    } catch (const RemoteError &) {
        return "";
    }
}

class GivenUrl : public Service {
public:
    explicit GivenUrl(std::string url) : url_(std::move(url)) {}

    void start() override
    {
        if (url_.empty())
            throw ServiceError("the URL is empty (an unset variable?): give root://host[:port]//directory/, or no "
                               "URL for a server of kest's own");
        if (std::string why = checkDirectoryUrl(url_); !why.empty())
            throw ServiceError(cannotUse(why + " (expected root://host[:port]//directory/)"));
    }

    // Before the client library goes there: the endpoint speaks XRootD (and TLS, for
    // roots://), the directory is there and is one. Then a file created and removed: a
    // service that answers but refuses it (a read-only export, a directory we may not
    // write) is tested all the same, each case that writes failing with the reason.
    std::vector<std::string> preflight(std::uint16_t requestSeconds) override
    {
        const auto greetingLimit = std::chrono::seconds(std::min<std::uint16_t>(requestSeconds, 5));
        Greeting g = greetXrootdAt(url_, greetingLimit);
        if (!g.problem.empty())
            throw ServiceError(cannotUse(g.problem + (g.reached ? " (is it the port of an XRootD server?)"
                                                                 : " (check that the service is up)")));
        if (tlsScheme(url_) && !g.tls)
            throw ServiceError(cannotUse("the server answers but does not offer TLS (give root:// instead, or turn "
                                         "TLS on in the server)"));
        checkDirectory(requestSeconds);
        version_ = xrootdVersionAt(url_, requestSeconds);

        std::vector<std::string> notes;
        std::string check = fileInDirectory(url_, "kest-" + runId() + "-check");
        try {
            writeRemote(check, "", requestSeconds);
            removeRemote(check, requestSeconds);
        } catch (const RemoteError &e) {
            if (e.noAnswer()) throw ServiceError(std::string(e.what()) + " (check that the service is up)");
            notes.push_back(std::string(e.what()) + " (the cases that write will fail)");
        }
        if (redactUrl(url_) != url_)
            notes.push_back("the URL holds a password or token, which every local user can read on the command "
                            "lines of kest and its probes while they run; prefer BEARER_TOKEN_FILE or BEARER_TOKEN, "
                            "which the client library reads by itself");
        return notes;
    }

    std::string baseUrl() const override { return url_; }
    std::string xrootdVersion() const override { return version_; }
    std::string description() const override { return displayUrl(url_); }

private:
    std::string cannotUse(const std::string &why) const { return "cannot use " + displayUrl(url_) + ": " + why; }

    // The directory itself, before anything is made in it: kest never creates one.
    void checkDirectory(std::uint16_t requestSeconds) const
    {
        std::optional<bool> isDirectory;
        try {
            isDirectory = remoteIsDirectory(url_, requestSeconds);
        } catch (const RemoteError &e) {
            throw ServiceError(std::string(e.what()) +
                               (e.noAnswer() ? " (check that the service is up)" : " (check the directory's path)"));
        }
        if (!isDirectory) throw ServiceError(cannotUse("no such directory (create it first: kest never creates it)"));
        if (!*isDirectory) throw ServiceError(cannotUse("not a directory (give the directory the cases' files go in)"));
    }

    std::string url_;
    std::string version_; // found by preflight
};

} // namespace

std::unique_ptr<Service> givenUrl(const std::string &url) { return std::make_unique<GivenUrl>(url); }

} // namespace kest::services
