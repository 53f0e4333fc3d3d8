// URLs the suite is given and builds: taking one apart, checking a directory URL before
// anything runs, showing it in one safe line, and naming the files of the cases in it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kest {

// Bounds on a directory URL. A token in the query can take a few kilobytes, so the
// whole URL may be long; the directory leaves room below PATH_MAX (4096) on the server
// for the names of the case files; a host name is at most 253 bytes in DNS.
constexpr std::size_t maxUrlBytes = 16384;
constexpr std::size_t maxDirectoryBytes = 3840;
constexpr std::size_t maxHostBytes = 253;

// A URL taken apart as it is written: "scheme://user:password@host:port/path?query".
// The host part runs from "://" (or from the start of a URL without one) to the first
// '/'; a '?' in it begins the query unless an '@' follows it there, as the client
// library reads it (then the '?' is part of the user part). For a URL the client
// library takes the parts are those of XrdCl::URL, which is not used here as it fills in
// what is missing (port 1094, the root scheme), refuses odd forms that still need a name
// or a reason, and ends the user part at the first '@': here it ends at the last one, so
// that no piece of a password holding '@' is ever read as the host.
struct UrlParts {
    std::string scheme;                  // "root"; "" when the URL has no "://"
    std::optional<std::string> userInfo; // before the '@': "user" or "user:password"
    std::string user, password;          // the user part cut at its first ':'
    std::string hostPort;                // between the user part and the path: "host:1094", "[::1]:1094"
    std::string host;                    // a name, an IPv4 address, or an IPv6 address with its brackets
    std::optional<std::string> port;     // after the ':' that follows the host, as written
    std::optional<std::string> path;     // after the '/' that ends the host part: "/dir/" in root://h//dir/
    std::optional<std::string> query;    // after the '?', without it
};
UrlParts splitUrl(const std::string &url);

// A directory URL the probes can use: root:// or xroot:// (or their TLS forms), valid
// UTF-8 without control characters, at most maxUrlBytes long; a host (a name, an IPv4
// address or a bracketed IPv6 address), a port from 1 to 65535 when one is given, an
// absolute directory path ("//" after the host) without ".." components, and at most
// one '?' (the client takes text after a second '?' as a login token). Returns why it is
// not, or "" when it is. The reason never quotes the URL's user part or query.
std::string checkDirectoryUrl(const std::string &url);

// The URL as it may be shown: password and tokens REDACTED (see redact.hh), and also
// what the client library would send as secrets there: a login token after a second
// '?', a password in "user:password@host" written without a scheme. Line breaks,
// control characters and bytes that are not UTF-8 are written as backslash escapes, and
// a URL longer than `maxBytes` is cut in the middle with the count of bytes left out.
// Always a single line.
std::string displayUrl(const std::string &url, std::size_t maxBytes = 200);

// A word the user gave (an argument, a word of a file, a path) as a message quotes it.
// Any such word may be or hold a URL (a targets line with its words swapped, a URL
// given to the wrong option), so it is shown as displayUrl shows a URL: its secrets
// hidden, on one line, cut in the middle past 160 bytes.
std::string shownWord(const std::string &word);

// The URL of a file named `name` in the directory `dirUrl`, keeping its query.
std::string fileInDirectory(const std::string &dirUrl, const std::string &name);

// A name for this run's files that no other run shares: the host, the process and a
// random tag ("data01-4242-3fa9c1").
std::string runId();

// This host's name, as gethostname gives it ("host" when it gives none).
std::string hostName();

} // namespace kest
