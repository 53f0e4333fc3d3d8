// Hides the secrets an XRootD URL can carry before it is shown anywhere: the password
// in its user part (root://user:password@host//path), the value of every query
// parameter whose name, after its last dot, is authz or ends in "token" (both matched in
// any case), and a login token after a second '?'. They are hidden both as a person
// reads the URL and as the client library does, which differ for odd URLs (a '?' in a
// password, no scheme), so both readings' secrets are found in the text as typed and
// hidden together. Each secret, or run of secrets that overlap or touch, becomes one REDACTED;
// every other character stays exactly as typed.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace kest {

inline bool endsWithNoCase(const std::string &s, const std::string &tail)
{
    if (s.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
    return true;
}

// A query parameter whose value is a secret: its name, after its last '.', is "authz"
// or ends in "token" ("authz", "xrd.authz", "access_token", "my.scitoken").
inline bool isSecretParameter(const std::string &name)
{
    const std::string last = name.substr(name.rfind('.') + 1);
    return (last.size() == 5 && endsWithNoCase(last, "authz")) || endsWithNoCase(last, "token");
}

namespace redaction {

// Spans [from, to) of a URL that hold a secret under one reading of it.
using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// As a person reads the URL: the authority runs from "://" to the next '/' or '?'.
inline Spans typedSecretSpans(const std::string &url)
{
    Spans spans;
    const std::size_t query = url.find('?');

    // The user part is what precedes the last '@' of the authority, which runs from
    // "://" to the next '/' (or to the query).
    const std::size_t scheme = url.find("://");
    if (scheme != std::string::npos && scheme < query) {
        const std::size_t authStart = scheme + 3;
        std::size_t authEnd = url.find('/', authStart);
        if (authEnd == std::string::npos || authEnd > query) authEnd = query == std::string::npos ? url.size() : query;
        const std::size_t at = url.rfind('@', authEnd == 0 ? 0 : authEnd - 1);
        if (at != std::string::npos && at >= authStart) {
            const std::size_t colon = url.find(':', authStart);
            if (colon != std::string::npos && colon < at && colon + 1 < at) spans.emplace_back(colon + 1, at);
        }
    }

    if (query == std::string::npos) return spans;
    for (std::size_t pos = query + 1; pos <= url.size();) {
        const std::size_t end = std::min(url.find('&', pos), url.size());
        const std::size_t eq = url.find('=', pos);
        if (eq < end && isSecretParameter(url.substr(pos, eq - pos))) spans.emplace_back(eq + 1, end);
        pos = end + 1;
    }
    return spans;
}

// As the client library reads the URL, where that differs from typedSecretSpans's
// reading. The client takes everything before the first "://", wherever it is, as the
// scheme, and reads a string without one ("user:password@host/path") as a root:// URL;
// its host part runs to the next '/', a '?' included; it takes the user part up to the
// first '@' (the span here runs to the last, which covers both); its query starts at the
// first '?' after the host part, and each further '?' there starts a login token, which
// runs to the next '&'.
inline Spans clientSecretSpans(const std::string &url)
{
    Spans spans;
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t end = std::min(url.find('/', start), url.size());
    const std::size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
    const std::size_t colon = url.find(':', start);
    if (at != std::string::npos && at >= start && colon < at && colon + 1 < at) spans.emplace_back(colon + 1, at);

    const std::size_t query = url.find('?', end);
    if (query == std::string::npos) return spans;
    for (std::size_t pos = query + 1; pos <= url.size();) {
        const std::size_t next = std::min(url.find('&', pos), url.size());
        const std::size_t eq = url.find('=', pos);
        if (eq < next && isSecretParameter(url.substr(pos, eq - pos))) spans.emplace_back(eq + 1, next);
        if (const std::size_t q = url.find('?', pos); q < next) spans.emplace_back(q + 1, next);
        pos = next + 1;
    }
    return spans;
}

// `url` with each span, and each run of spans that overlap or touch, replaced by one
// REDACTED. An empty span (a secret parameter with no value) becomes REDACTED too.
inline std::string hideSpans(const std::string &url, Spans spans)
{
    std::sort(spans.begin(), spans.end());
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < spans.size();) {
        const std::size_t from = spans[i].first;
        std::size_t to = spans[i].second;
        for (++i; i < spans.size() && spans[i].first <= to; ++i) to = std::max(to, spans[i].second);
        out.append(url, copied, from - copied);
        out += "REDACTED";
        copied = to;
    }
    out.append(url, copied, std::string::npos);
    return out;
}

inline std::string hideTypedSecrets(const std::string &url)
{
    return hideSpans(url, typedSecretSpans(url));
}

// Both readings' secrets, found in the same text, so that hiding one cannot change
// where the other lies.
inline std::string hideBothReadings(const std::string &url)
{
    Spans spans = typedSecretSpans(url);
    const Spans client = clientSecretSpans(url);
    spans.insert(spans.end(), client.begin(), client.end());
    return hideSpans(url, std::move(spans));
}

} // namespace redaction

inline std::string redactUrl(const std::string &url)
{
    // Hiding one secret can change how the rest reads (a query swallowed by a user part
    // comes out as a query of its own): hide again until nothing changes. Each round only
    // turns text into REDACTED, so a few rounds are enough.
    std::string shown = url;
    for (int round = 0; round < 8; ++round) {
        std::string again = redaction::hideBothReadings(shown);
        if (again == shown) break;
        shown = again;
    }
    return shown;
}

} // namespace kest
