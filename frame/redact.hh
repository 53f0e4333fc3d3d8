// Hides the secrets an XRootD URL can carry before it is shown anywhere: the password
// in its user part (root://user:password@host//path) and the value of every query
// parameter named authz or whose name ends in "token" (both matched in any case).
// Each becomes REDACTED; every other character stays exactly as typed.
#pragma once

#include <cctype>
#include <string>

namespace kest {

inline bool endsWithNoCase(const std::string &s, const std::string &tail)
{
    if (s.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
    return true;
}

inline bool isSecretParameter(const std::string &name)
{
    return (name.size() == 5 && endsWithNoCase(name, "authz")) || endsWithNoCase(name, "token");
}

inline std::string redactUrl(const std::string &url)
{
    std::string out = url;
    std::size_t query = out.find('?');

    // The user part is what precedes the last '@' of the authority, which runs from
    // "://" to the next '/' (or to the query).
    std::size_t scheme = out.find("://");
    if (scheme != std::string::npos && scheme < query) {
        std::size_t authStart = scheme + 3;
        std::size_t authEnd = out.find('/', authStart);
        if (authEnd == std::string::npos || authEnd > query) authEnd = query == std::string::npos ? out.size() : query;
        std::size_t at = out.rfind('@', authEnd == 0 ? 0 : authEnd - 1);
        if (at != std::string::npos && at >= authStart) {
            std::size_t colon = out.find(':', authStart);
            if (colon != std::string::npos && colon < at && colon + 1 < at) {
                out.replace(colon + 1, at - colon - 1, "REDACTED");
                query = out.find('?', colon + 1 + 8);
            }
        }
    }

    if (query == std::string::npos) return out;
    std::size_t pos = query + 1;
    while (pos <= out.size()) {
        std::size_t end = out.find('&', pos);
        if (end == std::string::npos) end = out.size();
        std::size_t eq = out.find('=', pos);
        if (eq != std::string::npos && eq < end && isSecretParameter(out.substr(pos, eq - pos))) {
            out.replace(eq + 1, end - eq - 1, "REDACTED");
            end = eq + 1 + 8;
        }
        pos = end + 1;
    }
    return out;
}

} // namespace kest
