// Which arguments name a remote file: a URL for the XRootD protocol.
#pragma once

#include <cstring>
#include <initializer_list>

namespace kest {

// True for root://, xroot:// and their TLS forms roots:// and xroots://. The POSIX layer
// also takes a plain path or a file:// URL, and then opens a LOCAL file (creating it and
// its folders for the writing modes): a probe never touches local files, so such an
// argument is answered like a missing URL.
inline bool remoteUrl(const char *url)
{
    if (url == nullptr) return false;
    for (const char *scheme : {"root://", "xroot://", "roots://", "xroots://"})
        if (std::strncmp(url, scheme, std::strlen(scheme)) == 0) return true;
    return false;
}

} // namespace kest
