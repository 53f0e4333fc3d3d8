#include "url.hh"

#include "remote_url.hh"

#include <XrdCl/XrdClURL.hh>

namespace kest {

std::string checkDirectoryUrl(const std::string &url)
{
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return "the URL holds control characters";
    if (!remoteUrl(url.c_str())) {
        std::size_t colon = url.find("://");
        return colon == std::string::npos ? "not a URL"
                                          : "the scheme must be root:// or xroot://, not " + url.substr(0, colon) + "://";
    }
    XrdCl::URL parsed(url);
    if (!parsed.IsValid()) return "not a valid XRootD URL";
    if (parsed.GetHostName().empty()) return "the URL names no host";
    if (parsed.GetPort() <= 0 || parsed.GetPort() > 65535) return "the port is out of range";
    return "";
}

std::string fileInDirectory(const std::string &dirUrl, const std::string &name)
{
    std::size_t q = dirUrl.find('?');
    std::string base = dirUrl.substr(0, q), query = q == std::string::npos ? "" : dirUrl.substr(q);
    if (base.empty() || base.back() != '/') base += '/';
    return base + name + query;
}

} // namespace kest
