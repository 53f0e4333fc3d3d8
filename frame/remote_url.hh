// Which arguments name a remote file: a URL the XRootD client library reaches, itself
// or through one of its plug-ins.
#pragma once

#include <cstring>
#include <initializer_list>

namespace kest {

inline bool hasScheme(const char *url, std::initializer_list<const char *> schemes)
{
    if (url == nullptr) return false;
    for (const char *scheme : schemes)
        if (std::strncmp(url, scheme, std::strlen(scheme)) == 0) return true;
    return false;
}

// root://, xroot:// and their TLS forms roots:// and xroots://: the XRootD protocol.
inline bool xrootdUrl(const char *url) { return hasScheme(url, {"root://", "xroot://", "roots://", "xroots://"}); }

// True for the XRootD schemes and for those the client library reaches through its HTTP
// plug-in: http://, https://, dav:// and davs://. The POSIX layer also takes a plain path
// or a file:// URL, and then opens a LOCAL file (creating it and its folders for the
// writing modes): a probe never touches local files, so such an argument is answered like
// a missing URL.
inline bool remoteUrl(const char *url) { return xrootdUrl(url) || hasScheme(url, {"http://", "https://", "dav://", "davs://"}); }

} // namespace kest
