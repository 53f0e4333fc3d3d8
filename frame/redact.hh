// Hides the secrets an XRootD URL can carry before it is shown anywhere: the password
// in its user part (root://user:password@host//path), the value of every query
// parameter named authz or whose name ends in "token" (both matched in any case), and
// a login token after a second '?'. They are hidden both as a person reads the URL and
// as the client library does, which differ for odd URLs (a '?' in a password, no
// scheme). Each becomes REDACTED; every other character stays exactly as typed.
#pragma once

#include <algorithm>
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

namespace redaction {

// As a person reads the URL: the authority runs from "://" to the next '/' or '?'.
inline std::string hideTypedSecrets(const std::string &url)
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

// Replaces s[from, to) with REDACTED unless it reads so already.
inline void redactSpan(std::string &s, std::size_t from, std::size_t to)
{
    if (s.compare(from, to - from, "REDACTED") != 0) s.replace(from, to - from, "REDACTED");
}

// Hides the secrets of a URL as the client library reads it, where that differs from
// hideTypedSecrets's reading. The client takes everything before the first "://", wherever it
// is, as the scheme, and reads a string without one ("user:password@host/path") as a
// root:// URL; its host part runs to the next '/', a '?' included; it takes the user
// part up to the first '@' (hideTypedSecrets hides up to the last, which covers both); its
// query starts at the first '?' after the host part, and each further '?' there starts
// a login token, which runs to the next '&'.
inline std::string hideClientSecrets(std::string s)
{
    std::size_t scheme = s.find("://");
    std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    std::size_t end = std::min(s.find('/', start), s.size());
    std::size_t at = s.rfind('@', end == 0 ? 0 : end - 1);
    std::size_t colon = s.find(':', start);
    if (at != std::string::npos && at >= start && colon < at && colon + 1 < at) {
        redactSpan(s, colon + 1, at);
        end = std::min(s.find('/', start), s.size());
    }

    std::size_t query = s.find('?', end);
    if (query == std::string::npos) return s;
    for (std::size_t pos = query + 1; pos <= s.size();) {
        std::size_t next = std::min(s.find('&', pos), s.size());
        std::size_t eq = s.find('=', pos);
        if (eq < next && isSecretParameter(s.substr(pos, eq - pos))) {
            redactSpan(s, eq + 1, next);
            next = std::min(s.find('&', pos), s.size());
        }
        if (std::size_t q = s.find('?', pos); q < next) {
            redactSpan(s, q + 1, next);
            next = std::min(s.find('&', pos), s.size());
        }
        pos = next + 1;
    }
    return s;
}

} // namespace redaction

inline std::string redactUrl(const std::string &url)
{
    // Hiding one secret can change how the rest reads (a query swallowed by a user part
    // comes out as a query of its own): hide again until nothing changes. Each round only
    // turns text into REDACTED, so a few rounds are enough.
    std::string shown = url;
    for (int round = 0; round < 8; ++round) {
        std::string again = redaction::hideClientSecrets(redaction::hideTypedSecrets(shown));
        if (again == shown) break;
        shown = again;
    }
    return shown;
}

} // namespace kest
