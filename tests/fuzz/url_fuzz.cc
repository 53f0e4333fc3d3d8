// libFuzzer target over the code that reads and shows URLs: kest::redactUrl,
// kest::remoteUrl, kest::splitUrl, kest::checkDirectoryUrl, kest::displayUrl and
// kest::fileInDirectory.
// Built with clang (-fsanitize=fuzzer,address,undefined), so a crash, an overflow or
// undefined behaviour ends the run as well as a broken property below.
//
// Each input is used twice:
//  - as it is, a URL of any bytes, checked against properties that hold for every
//    string, and against what the XRootD client library itself reads from it;
//  - as the fields of a well-formed URL (separated by byte 0x1f: scheme choice, user,
//    password, host, port, path, then query names and values), each field cleared of
//    the characters that would end it early. For such a URL the redacted form is known
//    exactly, so redactUrl is compared with it byte for byte.
#include "redact.hh"
#include "remote_url.hh"
#include "tools/text.hh"
#include "tools/url.hh"

#include <XrdCl/XrdClURL.hh>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void broken(const char *property, const std::string &input, const std::string &seen)
{
    std::fprintf(stderr, "url-fuzz: %s\n  input: %s\n  seen:  %s\n", property, kest::displayUrl(input, 4096).c_str(),
                 kest::displayUrl(seen, 4096).c_str());
    std::abort();
}

#define REQUIRE(cond, input, seen)                                                                                     \
    do {                                                                                                               \
        if (!(cond)) broken(#cond, input, seen);                                                                       \
    } while (0)

std::size_t count(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// `text` with every REDACTED replaced by a NUL byte, so that a secret cannot be found
// by joining the bytes on both sides of a replacement.
std::string withoutMarks(std::string text)
{
    for (std::size_t at; (at = text.find("REDACTED")) != std::string::npos;) text.replace(at, 8, std::string(1, '\0'));
    return text;
}

// A secret that can be looked for in an output: printable ASCII (displayUrl escapes
// the rest), no NUL, not itself holding the mark, and found once in the input, so that
// finding it in the output means it was shown.
bool traceable(const std::string &secret, const std::string &input)
{
    if (secret.empty() || secret.find("REDACTED") != std::string::npos) return false;
    for (unsigned char c : secret)
        if (c < 0x20 || c > 0x7e) return false;
    return count(input, secret) == 1;
}

bool controlFree(const std::string &s)
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) return false;
        if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0) return false; // C1
    }
    return true;
}

bool hasDotDot(const std::string &path)
{
    std::size_t start = 0;
    while (true) {
        std::size_t end = path.find('/', start);
        if (path.substr(start, end == std::string::npos ? std::string::npos : end - start) == "..") return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

// Properties of every string.
void anyString(const std::string &url)
{
    // redactUrl: once is enough, and a URL without '@' and '?' carries no secret.
    const std::string redacted = kest::redactUrl(url);
    REQUIRE(kest::redactUrl(redacted) == redacted, url, redacted);
    if (url.find('@') == std::string::npos && url.find('?') == std::string::npos) REQUIRE(redacted == url, url, redacted);
    if (redacted != url) REQUIRE(redacted.find("REDACTED") != std::string::npos, url, redacted);

    // displayUrl: one line of valid UTF-8 without control characters, of bounded length,
    // the same when shown again, and without the secrets the client library would send.
    const std::string shown = kest::displayUrl(url);
    REQUIRE(kest::validUtf8(shown), url, shown);
    REQUIRE(controlFree(shown), url, shown);
    REQUIRE(shown.size() <= 200 + 32, url, shown);
    const std::string whole = kest::displayUrl(url, std::string::npos);
    REQUIRE(kest::displayUrl(whole, std::string::npos) == whole, url, whole);

    // Checked on printable ASCII, where nothing is escaped, so that every byte seen was
    // in the input as it stands.
    XrdCl::URL parsed(url);
    const std::string visible = withoutMarks(whole);
    bool printable = true;
    for (unsigned char c : url) printable = printable && c >= 0x20 && c <= 0x7e;
    if (parsed.IsValid() && printable) {
        if (traceable(parsed.GetPassword(), url)) REQUIRE(visible.find(parsed.GetPassword()) == std::string::npos, url, whole);
        for (const auto &[name, value] : parsed.GetParams())
            if (kest::isSecretParameter(name) && traceable(value, url))
                REQUIRE(visible.find(value) == std::string::npos, url, whole);
    }

    // remoteUrl: a URL it takes is one the client reads as remote, never as a local file.
    const bool remote = kest::xrootdUrl(url.c_str());
    if (kest::remoteUrl(url.c_str()) && parsed.IsValid()) {
        const std::string p = parsed.GetProtocol();
        REQUIRE(p == "root" || p == "xroot" || p == "roots" || p == "xroots" || p == "http" || p == "https" ||
                    p == "dav" || p == "davs",
                url, p);
    }
    if (remote && parsed.IsValid()) {
        const std::string p = parsed.GetProtocol();
        REQUIRE(p == "root" || p == "xroot" || p == "roots" || p == "xroots", url, p);
    }
    if (parsed.IsValid() && parsed.GetProtocol() == "file") REQUIRE(!kest::remoteUrl(url.c_str()), url, parsed.GetProtocol());

    // checkDirectoryUrl: a URL it accepts is one the client reads as a remote directory
    // with a host, a port in range and an absolute path that does not climb; its reason
    // for refusing is one line that shows no secret.
    const std::string why = kest::checkDirectoryUrl(url);
    if (why.empty()) {
        REQUIRE(remote, url, why);
        REQUIRE(url.size() <= kest::maxUrlBytes, url, why);
        REQUIRE(controlFree(url) && kest::validUtf8(url), url, why);
        REQUIRE(parsed.IsValid(), url, why);
        REQUIRE(!parsed.GetHostName().empty(), url, parsed.GetHostName());
        REQUIRE(parsed.GetPort() >= 1 && parsed.GetPort() <= 65535, url, std::to_string(parsed.GetPort()));
        REQUIRE(!parsed.GetPath().empty() && parsed.GetPath()[0] == '/', url, parsed.GetPath());
        REQUIRE(!hasDotDot(parsed.GetPath()), url, parsed.GetPath());
        REQUIRE(count(url, "?") <= 1, url, why); // text after a second '?' would go out as a login token

        // Taken apart, it has the parts the client library reads: the port as written, or
        // the one it fills in; one written with a leading 0 the client reads in octal.
        const kest::UrlParts parts = kest::splitUrl(url);
        REQUIRE(parts.user == parsed.GetUserName(), url, parts.user);
        REQUIRE(parts.password == parsed.GetPassword(), url, parts.password);
        // The client library reads "[::a.b.c.d]" as the IPv4 address a.b.c.d; kest keeps
        // the host as written.
        const std::string host = parsed.GetHostName();
        REQUIRE(parts.host == host || parts.host == "[::" + host + "]", url, parts.host);
        const std::string port = parts.port.value_or("1094");
        REQUIRE(std::stoi(port, nullptr, port[0] == '0' ? 8 : 10) == parsed.GetPort(), url, parts.hostPort);
        REQUIRE(parts.path.value_or("") == parsed.GetPath(), url, parts.path.value_or(""));

        // A case's file in that directory: same service and query, the name appended.
        const std::string file = kest::fileInDirectory(url, "kest-case");
        XrdCl::URL inDir(file);
        REQUIRE(inDir.IsValid(), url, file);
        REQUIRE(inDir.GetHostId() == parsed.GetHostId(), url, file);
        REQUIRE(inDir.GetParams() == parsed.GetParams(), url, file);
        std::string dir = parsed.GetPath();
        if (dir.back() != '/') dir += '/';
        REQUIRE(inDir.GetPath() == dir + "kest-case", url, inDir.GetPath());
    } else {
        REQUIRE(why.find('\n') == std::string::npos && controlFree(why), url, why);
        // A password with a character no reason is written with, so that finding it
        // there means it was quoted.
        const std::string password = parsed.IsValid() ? parsed.GetPassword() : "";
        if (traceable(password, url) && password.find_first_of("!#$%*~|{}<>;=`^") != std::string::npos)
            REQUIRE(why.find(password) == std::string::npos, url, why);
    }
}

// The input cut at byte 0x1f into fields.
std::vector<std::string> fields(const std::string &input)
{
    std::vector<std::string> out(1);
    for (char c : input) {
        if (c == '\x1f') out.emplace_back();
        else out.back() += c;
    }
    return out;
}

std::string without(std::string s, const std::string &chars)
{
    std::string out;
    for (char c : s)
        if (chars.find(c) == std::string::npos) out += c;
    return out;
}

// A URL built from fields, with the form its secrets hidden as a person reads it must take.
void builtUrl(const std::string &input)
{
    std::vector<std::string> f = fields(input);
    f.resize(std::max<std::size_t>(f.size(), 6));
    static const char *schemes[] = {"root://", "xroot://", "roots://", "xroots://"};
    const std::string scheme = schemes[f[0].empty() ? 0 : static_cast<unsigned char>(f[0][0]) % 4];
    // The user part ends at the last '@' before the first '/' or '?': a user has no ':'
    // and a password may hold ':' and '@'; neither holds '/' or '?'.
    const std::string user = without(f[1], ":@/?");
    const std::string password = without(f[2], "/?");
    const std::string host = without(f[3], "@/?:");
    const std::string port = without(f[4], "@/?");
    const std::string path = without(f[5], "?");

    std::string url = scheme, expected = scheme;
    const bool hasUser = !user.empty() || !password.empty();
    if (hasUser) {
        url += user + ":" + password + "@";
        expected += user + ":" + (password.empty() ? "" : "REDACTED") + "@";
    }
    url += host + (port.empty() ? "" : ":" + port) + "//" + path;
    expected += host + (port.empty() ? "" : ":" + port) + "//" + path;

    // Query parameters: a name (no '=' or '&') and a value (no '&'); a field pair
    // without a value becomes a parameter without '='.
    std::vector<std::string> secrets;
    for (std::size_t i = 6; i < f.size(); i += 2) {
        const std::string name = without(f[i], "=&");
        const bool hasValue = i + 1 < f.size();
        const std::string value = hasValue ? without(f[i + 1], "&") : "";
        const std::string sep = i == 6 ? "?" : "&";
        url += sep + name + (hasValue ? "=" + value : "");
        if (hasValue && kest::isSecretParameter(name)) {
            expected += sep + name + "=REDACTED";
            secrets.push_back(value);
        } else {
            expected += sep + name + (hasValue ? "=" + value : "");
        }
    }
    if (!password.empty()) secrets.push_back(password);

    // As a person reads it, exactly that form; redactUrl may hide more where the client
    // library reads the URL otherwise (a '?' in a value starts a login token for it).
    const std::string typed = kest::redaction::hideTypedSecrets(url);
    REQUIRE(typed == expected, url, typed);
    const std::string redacted = kest::redactUrl(url);
    const std::string visible = withoutMarks(redacted);
    for (const std::string &s : secrets)
        if (traceable(s, url)) REQUIRE(visible.find(s) == std::string::npos, url, redacted);
    anyString(url);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The client library sets up its environment (logging, settings) on first use: do it
    // before the first input, so it is not taken for a leak of that input.
    XrdCl::URL warmUp("root://localhost:1094//warm-up?authz=x");
    (void)warmUp.IsValid();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    anyString(input);
    builtUrl(input);
    return 0;
}
