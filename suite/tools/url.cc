#include "tools/url.hh"

#include "redact.hh"
#include "remote_url.hh"
#include "tools/text.hh"

#include <XrdCl/XrdClURL.hh>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <vector>

namespace kest {

namespace {

bool controlByte(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A scheme as RFC 3986 writes it, short enough to quote back.
bool schemeLike(const std::string &s)
{
    if (s.empty() || s.size() > 16 || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

bool hostNameChar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; }

// The inside of [...]: hex digits, ':' and '.' (an embedded IPv4 address), at least two
// colons, and an optional zone after '%'.
bool ipv6Literal(const std::string &s)
{
    std::size_t zone = s.find('%');
    std::string address = s.substr(0, zone);
    if (address.size() < 2 || address.size() > 45) return false;
    int colons = 0;
    for (unsigned char c : address) {
        if (c == ':') ++colons;
        else if (!std::isxdigit(c) && c != '.') return false;
    }
    if (colons < 2) return false;
    if (zone == std::string::npos) return true;
    std::string name = s.substr(zone + 1);
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!hostNameChar(c)) return false;
    return true;
}

// Why the host and port cannot be used, or "". Never quotes them: with a mistyped user
// part (an '@' or '/' in a password) they may hold part of a password.
std::string checkHostPort(const UrlParts &u)
{
    if (!u.host.empty() && u.host[0] == '[') {
        if (u.host.back() != ']') return "the IPv6 address lacks its closing ']'";
        if (!ipv6Literal(u.host.substr(1, u.host.size() - 2))) return "the host in brackets is not an IPv6 address";
        if (u.hostPort.size() > u.host.size() && !u.port)
            return "the IPv6 address is followed by something other than :port";
    } else {
        if (u.host.empty()) return "the URL names no host";
        if (u.host.size() > maxHostBytes)
            return "the host name is " + std::to_string(u.host.size()) + " bytes long, more than " +
                   std::to_string(maxHostBytes);
        for (unsigned char c : u.host)
            if (!hostNameChar(c))
                return "the host holds a character that no host name has (an IPv6 address goes in brackets)";
    }
    if (u.port) {
        const std::string &port = *u.port;
        bool digits = !port.empty() && port.size() <= 5;
        for (unsigned char c : port) digits = digits && std::isdigit(c);
        if (!digits || std::stol(port) < 1 || std::stol(port) > 65535)
            return "the port must be a number from 1 to 65535";
    }
    return "";
}

} // namespace

UrlParts splitUrl(const std::string &url)
{
    UrlParts u;
    std::size_t start = 0;
    if (const std::size_t colon = url.find("://"); colon != std::string::npos) {
        u.scheme = url.substr(0, colon);
        start = colon + 3;
    }

    // The host part, [start, end): up to the first '/', or up to a '?' without an '@'
    // after it there.
    std::size_t end = std::min(url.find('/', start), url.size());
    bool toSlash = end < url.size();
    if (const std::size_t question = url.find('?', start); question < end && url.find('@', question) >= end) {
        end = question;
        toSlash = false;
    }
    const std::string hostPart = url.substr(start, end - start);
    const std::size_t at = hostPart.rfind('@');
    if (at != std::string::npos) {
        u.userInfo = hostPart.substr(0, at);
        const std::size_t colon = u.userInfo->find(':');
        u.user = u.userInfo->substr(0, colon);
        if (colon != std::string::npos) u.password = u.userInfo->substr(colon + 1);
    }
    u.hostPort = at == std::string::npos ? hostPart : hostPart.substr(at + 1);

    // An IPv6 address is all of "[...]"; a name or an IPv4 address ends at the first ':'.
    std::size_t hostEnd;
    if (!u.hostPort.empty() && u.hostPort[0] == '[') {
        const std::size_t close = u.hostPort.find(']');
        hostEnd = close == std::string::npos ? u.hostPort.size() : close + 1;
    } else {
        hostEnd = std::min(u.hostPort.find(':'), u.hostPort.size());
    }
    u.host = u.hostPort.substr(0, hostEnd);
    if (hostEnd < u.hostPort.size() && u.hostPort[hostEnd] == ':') u.port = u.hostPort.substr(hostEnd + 1);

    const std::size_t query = url.find('?', end);
    if (toSlash) u.path = url.substr(end + 1, std::min(query, url.size()) - end - 1);
    if (query != std::string::npos) u.query = url.substr(query + 1);
    return u;
}

std::string checkDirectoryUrl(const std::string &url)
{
    if (url.empty()) return "the URL is empty";
    if (url.size() > maxUrlBytes)
        return "the URL is " + std::to_string(url.size()) + " bytes long, more than " + std::to_string(maxUrlBytes);
    for (unsigned char c : url)
        if (controlByte(c)) return "the URL holds control characters";
    if (!validUtf8(url)) return "the URL is not valid UTF-8";
    for (std::size_t i = 0; i + 1 < url.size(); ++i) // C1 controls, U+0080 to U+009F
        if (static_cast<unsigned char>(url[i]) == 0xC2 && static_cast<unsigned char>(url[i + 1]) < 0xA0)
            return "the URL holds control characters";
    if (!xrootdUrl(url.c_str())) {
        std::size_t colon = url.find("://");
        if (colon == std::string::npos || !schemeLike(url.substr(0, colon))) return "not a URL";
        return "the scheme must be root:// or xroot:// (or roots://, xroots://), not " + url.substr(0, colon) + "://";
    }

    // root://[user[:password]@]host[:port]/ then the path, then ?query. The client takes
    // the user part up to the first '@' and the host part up to the first '/'.
    if (std::count(url.begin(), url.end(), '?') > 1)
        return "the URL holds a second '?', whose text the client would send as a login token";
    const UrlParts u = splitUrl(url);
    if (u.userInfo) {
        const std::string &userInfo = *u.userInfo;
        if (userInfo.find('?') != std::string::npos)
            return "the user part holds a '?' (a password with '?' cannot be given in the URL)";
        if (userInfo.empty() || userInfo[0] == '@' || userInfo[0] == ':') return "the user part names no user";
        if (userInfo.find('@') != std::string::npos)
            return "the host part holds more than one '@' (a password with '@' or '/' cannot be given in the URL)";
    }
    if (std::string why = checkHostPort(u); !why.empty()) return why;

    // The path after the separating '/', up to the query: absolute, so "//" follows the host.
    if (!u.path || u.path->empty()) return "the URL names no directory";
    const std::string &path = *u.path;
    if (path[0] != '/') return "the directory is not an absolute path (two slashes follow the host)";
    if (path.size() > maxDirectoryBytes)
        return "the directory path is " + std::to_string(path.size()) + " bytes long, more than " +
               std::to_string(maxDirectoryBytes);
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return "the directory path holds a '..' component";
        start = end + 1;
    }

    // What the client library itself makes of it.
    XrdCl::URL parsed(url);
    if (!parsed.IsValid()) return "not a valid XRootD URL";
    if (parsed.GetHostName().empty()) return "the URL names no host";
    if (parsed.GetPort() <= 0 || parsed.GetPort() > 65535) return "the port must be a number from 1 to 65535";
    return "";
}

std::string displayUrl(const std::string &url, std::size_t maxBytes)
{
    std::vector<std::string> pieces = escapedPieces(redactUrl(url));

    // An escape can make text read as a secret that did not before (a tab before "oken="
    // is shown as "\token="): hide again what the line, as it will be read, holds, until
    // nothing more is hidden (hiding only ever shortens a secret to REDACTED, so this ends
    // within a few rounds; the bound is a guard).
    for (int round = 0; round < 16; ++round) {
        std::string line;
        for (const auto &p : pieces) line += p;
        const std::string again = redactUrl(line);
        if (again == line) break;
        pieces = escapedPieces(again);
    }
    return joinedWithin(pieces, maxBytes);
}

std::string shownWord(const std::string &word) { return displayUrl(word, 160); }

std::string fileInDirectory(const std::string &dirUrl, const std::string &name)
{
    std::size_t q = dirUrl.find('?');
    std::string base = dirUrl.substr(0, q), query = q == std::string::npos ? "" : dirUrl.substr(q);
    if (base.empty() || base.back() != '/') base += '/';
    return base + name + query;
}

std::string hostName()
{
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "host";
    return host;
}

std::string runId()
{
    const std::string host = hostName();
    std::string h;
    for (auto c = host.begin(); c != host.end() && h.size() < 20; ++c) h += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '-';
    unsigned long r = static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
    char tag[32];
    std::snprintf(tag, sizeof tag, "%lx", (r ^ (static_cast<unsigned long>(getpid()) << 20)) & 0xffffff);
    return h + "-" + std::to_string(getpid()) + "-" + tag;
}

} // namespace kest
