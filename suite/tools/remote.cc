/*
 * Carries out blocking requests to an XRootD storage service through XrdCl and turns each failure
 * it doesn't tolerate into a RemoteError. Requests about a path (stat, locate, list, make, query,
 * remove) parse the URL first and go through a FileSystem; file contents go through a File that is
 * opened, read or written at explicit offsets, and closed. Failed statuses pass through one
 * helper, which separates a service that answered with an error from one that gave no answer. How
 * long the client library waits comes from one table, handed either to a child's environment or to
 * this process's own settings.
 */
#include "tools/remote.hh"

#include "redact.hh"
#include "tools/url.hh"

#include <XProtocol/XProtocol.hh>
#include <XrdCl/XrdClFile.hh>
#include <XrdCl/XrdClFileSystem.hh>
#include <XrdCl/XrdClURL.hh>

#include <XrdCl/XrdClDefaultEnv.hh>
#include <XrdCl/XrdClEnv.hh>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kest {

namespace {

[[noreturn]] void fail(const std::string &what, const std::string &url, const XrdCl::XRootDStatus &st)
{
    // Only an error response carries the service's own kXR_* number in errNo; for other failures 0
    // is passed on, so a local error number can't be mistaken for one.
    bool answered = st.code == XrdCl::errErrorResponse;
    throw RemoteError(what + " " + displayUrl(url) + ": " + st.ToString(),
                      answered ? RemoteError::Kind::Answered : RemoteError::Kind::NoAnswer, answered ? st.errNo : 0);
}

bool notFound(const XrdCl::XRootDStatus &st) { return st.code == XrdCl::errErrorResponse && st.errNo == kXR_NotFound; }

// For closes whose result changes nothing: after reading, or when an earlier error is about to be
// thrown. Paths that finish a write check Close themselves.
void closeQuietly(XrdCl::File &file, std::uint16_t timeout = 0)
{
    XrdCl::XRootDStatus ignored = file.Close(timeout);
    (void)ignored;
}

// One setting under both of its names, so that the environment for a child and the settings of
// this process come from the same table.
struct ClientBound {
    const char *variable; // in the environment
    const char *key;      // in the client library's settings
    int value;
};

// The bounds for a process that is given `limit` in all: a request, and a stream that
// stays silent, half of it, so that one that times out leaves the process time to report
// it; but never less than 5 s (or the whole limit, when shorter), which a request of a
// healthy service on a busy host may take; connecting, at most 5 s of that.
std::vector<ClientBound> clientBounds(std::chrono::milliseconds limit)
{
    // Rounded up to whole seconds, and at least 1: 1500 ms gives 2, and 0 ms gives 1.
    const long long seconds = std::max<long long>(1, (limit.count() + 999) / 1000);
    // A limit of 60 s gives 30, 8 s gives 5 (half would be 4), and 3 s gives 3. The last bound
    // keeps a huge limit within an int.
    const int wait = static_cast<int>(std::min<long long>({seconds, std::max<long long>(5, seconds / 2), 1 << 30}));
    return {
        {"XRD_CONNECTIONRETRY", "ConnectionRetry", 1},
        {"XRD_CONNECTIONWINDOW", "ConnectionWindow", std::min(5, wait)},
        {"XRD_REQUESTTIMEOUT", "RequestTimeout", wait},
        {"XRD_STREAMTIMEOUT", "StreamTimeout", wait},
        // How often the client looks for requests past their time bound (15 s by default):
        // each second, so a bound of a few seconds holds.
        {"XRD_TIMEOUTRESOLUTION", "TimeoutResolution", 1},
    };
}

} // namespace

std::string clientVersion() { return XrdCl::DefaultEnv::GetVersion(); }

// The kind is checked as well as the number, since errNo means a kXR_* code only when the service
// answered.
bool RemoteError::notFound() const { return kind == Kind::Answered && errNo == kXR_NotFound; }
bool RemoteError::held() const { return kind == Kind::Answered && errNo == kXR_FileLocked; }

std::vector<std::string> clientTimeoutEnvironment(std::chrono::milliseconds limit)
{
    std::vector<std::string> env;
    // A variable that is set counts as the user's choice even when its value is empty. The list
    // holds only the bounds that were added, so the user's own values must reach the child by
    // another way.
    for (const auto &b : clientBounds(limit))
        if (!std::getenv(b.variable)) env.push_back(std::string(b.variable) + "=" + std::to_string(b.value));
    return env;
}

void boundClientWaits()
{
    // These settings are shared by the whole process, so they govern requests made with a timeout
    // of 0.
    XrdCl::Env *env = XrdCl::DefaultEnv::GetEnv();
    for (const auto &b : clientBounds(defaultClientLimit))
        if (!std::getenv(b.variable)) env->PutInt(b.key, b.value);
}

namespace {

// What a stat of `url` finds; nothing when there is no such file or directory.
std::optional<XrdCl::StatInfo> statRemote(const std::string &url, std::uint16_t timeout)
{
    XrdCl::URL parsed(url);
    if (!parsed.IsValid()) throw RemoteError("not a valid URL: " + redactUrl(url), RemoteError::Kind::BadUrl);
    XrdCl::FileSystem fs(parsed);
    XrdCl::StatInfo *info = nullptr;
    // The URL's parameters are sent along with the path.
    XrdCl::XRootDStatus st = fs.Stat(parsed.GetPathWithParams(), info, timeout);
    // The caller owns what Stat allocates; it is taken over before the checks below, which may
    // return or throw.
    std::unique_ptr<XrdCl::StatInfo> owned(info);
    // Must come before the general check, which would throw for a missing file too.
    if (notFound(st)) return std::nullopt;
    if (!st.IsOK() || !info) fail("cannot stat", url, st);
    return *info;
}

} // namespace

std::optional<std::uint64_t> remoteSize(const std::string &url, std::uint16_t timeout)
{
    std::optional<XrdCl::StatInfo> info = statRemote(url, timeout);
    if (!info) return std::nullopt;
    // An empty file gives 0, which is distinct from nothing for a missing one.
    return info->GetSize();
}

std::optional<bool> remoteIsDirectory(const std::string &url, std::uint16_t timeout)
{
    std::optional<XrdCl::StatInfo> info = statRemote(url, timeout);
    if (!info) return std::nullopt;
    return info->TestFlags(XrdCl::StatInfo::IsDir);
}

std::string readRemote(const std::string &url)
{
    XrdCl::File file;
    XrdCl::XRootDStatus st = file.Open(url, XrdCl::OpenFlags::Read);
    if (!st.IsOK()) fail("cannot open", url, st);
    XrdCl::StatInfo *info = nullptr;
    // true asks the service again instead of using what the client kept from the open.
    st = file.Stat(true, info);
    std::unique_ptr<XrdCl::StatInfo> owned(info);
    if (!st.IsOK() || !info) {
        closeQuietly(file);
        fail("cannot stat", url, st);
    }
    std::string data(info->GetSize(), '\0');
    std::uint64_t done = 0;
    while (done < data.size()) {
        // At most 16 MiB a request, so the length fits 32 bits: 40 MiB is asked for as 16, 16 and
        // 8. A short read only advances by what arrived.
        uint32_t chunk = static_cast<uint32_t>(std::min<std::uint64_t>(data.size() - done, 16u << 20));
        uint32_t got = 0;
        st = file.Read(done, chunk, &data[done], got);
        if (!st.IsOK()) {
            closeQuietly(file);
            fail("cannot read", url, st);
        }
        if (got == 0) break; // the file shrank under us: report what is there
        done += got;
    }
    // Cuts off the zero bytes that were never filled if the file shrank. Bytes added after the
    // stat are not read.
    data.resize(done);
    closeQuietly(file);
    return data;
}

std::uint64_t readRemoteInPieces(const std::string &url, std::vector<char> &buffer,
                                 const std::function<void(std::uint64_t, const char *, std::size_t)> &take,
                                 std::uint16_t timeout)
{
    XrdCl::File file;
    XrdCl::XRootDStatus st = file.Open(url, XrdCl::OpenFlags::Read, XrdCl::Access::None, timeout);
    if (!st.IsOK()) fail("cannot open", url, st);
    std::uint64_t done = 0;
    for (;;) {
        uint32_t got = 0;
        // The end is found by a read of 0 bytes, not from a size, so the buffer must not be empty:
        // its first read would look like the end. Its size must also fit 32 bits.
        st = file.Read(done, static_cast<uint32_t>(buffer.size()), buffer.data(), got, timeout);
        if (!st.IsOK()) {
            closeQuietly(file, timeout);
            fail("cannot read", url, st);
        }
        if (got == 0) break;
        // The next read overwrites the buffer, so `take` must copy whatever it wants to keep.
        take(done, buffer.data(), got);
        done += got;
    }
    closeQuietly(file, timeout);
    return done;
}

void writeRemoteInPieces(const std::string &url, std::uint64_t size, std::vector<char> &buffer,
                         const std::function<void(std::uint64_t, std::size_t, char *)> &fill, std::uint16_t timeout)
{
    XrdCl::File file;
    // Delete replaces an existing file's content; the mode asked for is rw-rw-r--.
    XrdCl::XRootDStatus st = file.Open(url, XrdCl::OpenFlags::Delete | XrdCl::OpenFlags::Update,
                                       XrdCl::Access::UR | XrdCl::Access::UW | XrdCl::Access::GR |
                                           XrdCl::Access::GW | XrdCl::Access::OR,
                                       timeout);
    if (!st.IsOK()) fail("cannot create", url, st);
    // With size 0 the loop is skipped, and opening and closing leave an empty file.
    for (std::uint64_t done = 0; done < size;) {
        // 10 bytes through a buffer of 4 go as 4, 4 and 2. The buffer must hold at least one byte
        // when there is something to write, or `done` would never advance.
        const uint32_t chunk = static_cast<uint32_t>(std::min<std::uint64_t>(size - done, buffer.size()));
        fill(done, chunk, buffer.data());
        st = file.Write(done, chunk, buffer.data(), timeout);
        if (!st.IsOK()) {
            closeQuietly(file, timeout);
            fail("cannot write", url, st);
        }
        done += chunk;
    }
    // Checked, unlike after a read, because the service may report a failed write only at the
    // close.
    st = file.Close(timeout);
    if (!st.IsOK()) fail("cannot close", url, st);
}

void writeRemote(const std::string &url, const std::string &data, std::uint16_t timeout)
{
    // Between 1 byte and 16 MiB: empty data still gets a buffer of 1, and 100 MiB goes through 16
    // MiB in seven pieces.
    std::vector<char> buffer(std::min<std::size_t>(std::max<std::size_t>(data.size(), 1), 16u << 20));
    writeRemoteInPieces(
        url, data.size(), buffer,
        [&](std::uint64_t offset, std::size_t n, char *into) { std::memcpy(into, data.data() + offset, n); }, timeout);
}

void reopenForWriting(const std::string &url, std::uint16_t timeout)
{
    XrdCl::File file;
    // Update without Delete or New keeps the content and makes a missing file an error, so no
    // access mode is needed.
    XrdCl::XRootDStatus st = file.Open(url, XrdCl::OpenFlags::Update, XrdCl::Access::None, timeout);
    if (!st.IsOK()) fail("cannot open for writing", url, st);
    st = file.Close(timeout);
    if (!st.IsOK()) fail("cannot close", url, st);
}

std::vector<std::string> locateRemote(const std::string &url, std::uint16_t timeout)
{
    XrdCl::URL parsed(url);
    if (!parsed.IsValid()) throw RemoteError("not a valid URL: " + redactUrl(url), RemoteError::Kind::BadUrl);
    XrdCl::FileSystem fs(parsed);
    XrdCl::LocationInfo *info = nullptr;
    XrdCl::XRootDStatus st = fs.Locate(parsed.GetPathWithParams(), XrdCl::OpenFlags::None, info, timeout);
    std::unique_ptr<XrdCl::LocationInfo> owned(info);
    if (!st.IsOK() || !info) fail("cannot locate", url, st);
    std::vector<std::string> addresses;
    for (auto it = info->Begin(); it != info->End(); ++it) addresses.push_back(it->GetAddress());
    return addresses;
}

void makeRemoteDirectory(const std::string &url)
{
    XrdCl::URL parsed(url);
    if (!parsed.IsValid()) throw RemoteError("not a valid URL: " + redactUrl(url), RemoteError::Kind::BadUrl);
    XrdCl::FileSystem fs(parsed);
    // The mode asked for is rwxr-xr-x.
    XrdCl::XRootDStatus st = fs.MkDir(parsed.GetPath(), XrdCl::MkDirFlags::MakePath,
                                      XrdCl::Access::UR | XrdCl::Access::UW | XrdCl::Access::UX |
                                          XrdCl::Access::GR | XrdCl::Access::GX | XrdCl::Access::OR |
                                          XrdCl::Access::OX);
    if (!st.IsOK()) fail("cannot create the directory", url, st);
}

std::vector<std::string> listRemoteDirectory(const std::string &url)
{
    XrdCl::URL parsed(url);
    if (!parsed.IsValid()) throw RemoteError("not a valid URL: " + redactUrl(url), RemoteError::Kind::BadUrl);
    XrdCl::FileSystem fs(parsed);
    XrdCl::DirectoryList *list = nullptr;
    XrdCl::XRootDStatus st = fs.DirList(parsed.GetPath(), XrdCl::DirListFlags::None, list);
    std::unique_ptr<XrdCl::DirectoryList> owned(list);
    if (!st.IsOK() || !list) fail("cannot list", url, st);
    std::vector<std::string> names;
    // Bare entry names, not URLs; subdirectories are not descended into.
    for (auto it = list->Begin(); it != list->End(); ++it) names.push_back((*it)->GetName());
    return names;
}

std::string queryRemoteConfig(const std::string &url, const std::string &what, std::uint16_t timeout)
{
    XrdCl::URL parsed(url);
    if (!parsed.IsValid()) throw RemoteError("not a valid URL: " + redactUrl(url), RemoteError::Kind::BadUrl);
    XrdCl::FileSystem fs(parsed);
    XrdCl::Buffer arg;
    arg.FromString(what);
    XrdCl::Buffer *answer = nullptr;
    XrdCl::XRootDStatus st = fs.Query(XrdCl::QueryCode::Config, arg, answer, timeout);
    std::unique_ptr<XrdCl::Buffer> owned(answer);
    if (!st.IsOK() || !answer) fail("cannot query the configuration of", url, st);
    // The answer may end in a newline or a NUL, which the string would keep and which would spoil
    // a comparison: "v5.5.3\n" becomes "v5.5.3".
    std::string text = answer->ToString();
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

void removeRemote(const std::string &url, std::uint16_t timeout)
{
    XrdCl::URL parsed(url);
    if (!parsed.IsValid()) throw RemoteError("not a valid URL: " + redactUrl(url), RemoteError::Kind::BadUrl);
    XrdCl::FileSystem fs(parsed);
    XrdCl::XRootDStatus st = fs.Rm(parsed.GetPathWithParams(), timeout);
    // A missing file counts as removed, so calling this twice does no harm; a refusal or a lost
    // connection still throws.
    if (!st.IsOK() && !notFound(st)) fail("cannot remove", url, st);
}

} // namespace kest
