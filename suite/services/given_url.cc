// A service the operator names by the URL of a directory on it.
#include "services/services.hh"

#include "remote.hh"
#include "url.hh"

namespace kest::services {

namespace {

class GivenUrl : public Service {
public:
    explicit GivenUrl(std::string url) : url_(std::move(url)) {}

    void start() override
    {
        if (std::string why = checkDirectoryUrl(url_); !why.empty())
            throw ServiceError("cannot use " + displayUrl(url_) + ": " + why +
                               " (expected root://host[:port]//directory/)");
    }

    // A file created and removed before any case runs: an unreachable service or a
    // missing directory fails here, once, clearly. A service that answers but refuses the
    // file (a read-only export, a directory we may not write) is tested all the same:
    // each case that writes then fails with the reason.
    std::string preflight() override
    {
        std::string check = fileInDirectory(url_, "kest-" + runId() + "-check");
        try {
            writeRemote(check, "");
            removeRemote(check);
        } catch (const RemoteError &e) {
            if (e.noAnswer() || e.notFound())
                throw ServiceError(std::string(e.what()) +
                                   " (check that the service is up and that the directory exists)");
            return std::string(e.what()) + " (the cases that write will fail)";
        }
        return "";
    }

    std::string baseUrl() const override { return url_; }
    std::string description() const override { return displayUrl(url_); }

private:
    std::string url_;
};

} // namespace

std::unique_ptr<Service> givenUrl(const std::string &url) { return std::make_unique<GivenUrl>(url); }

} // namespace kest::services
