// The faults of kest's embedded servers. A full disk is, where the export is on a file
// system of its own (a tmpfs, as root), that file system filled by a file of kest's beside
// the files until so many bytes are free. Elsewhere it is the file size limit of the daemon
// that writes the file (its SIGXFSZ ignored, see startDaemon), set at so many bytes past the
// file's size: a write past it writes what fits, or fails with "File too large", as a write
// on a full disk writes what fits or fails with "No space left on device".
#include "services/server_faults.hh"

#include "services/xrootd_cluster.hh"
#include "tools/remote.hh"
#include "tools/url.hh"

#include "kestexplore/model.hh"

#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace kest {

using kestexplore::Action;
using kestexplore::Op;
using kestexplore::Verb;

std::vector<std::string> faultClientBounds()
{
    // The client checks its timeouts once every XRD_TIMEOUTRESOLUTION seconds (15 by
    // default): at 1, a request without an answer fails after its 10 s (room for a login
    // whose look-up of a name goes unanswered for 5 s). A lost connection
    // is tried twice, 2 s apart, in place of 120 s windows; and a host it gave up on is
    // tried again after 2 s, not refused for the next 30 minutes (XRD_STREAMERRORWINDOW).
    return {"XRD_REQUESTTIMEOUT=10",   "XRD_STREAMTIMEOUT=10",   "XRD_TIMEOUTRESOLUTION=1",
            "XRD_CONNECTIONWINDOW=2",  "XRD_CONNECTIONRETRY=2", "XRD_STREAMERRORWINDOW=2"};
}

namespace {

// The file that fills a full disk, in the export beside the files.
constexpr const char *fillerName = "kest-disk-filler";

// Once a restarted daemon greets, it may still be loading what its configuration names (a
// security protocol): it is ready when a request of kest's own has an answer, as a client
// would see it. A few seconds at most; a daemon that never answers shows in what comes next.
void settle(const XrootdServer &d)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        try {
            if (remoteIsDirectory(d.url() + "/", 2).has_value()) return;
        } catch (const std::exception &) {
            // not yet
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace

bool onExport(const Op &fault)
{
    return fault.verb == Verb::Disk || fault.verb == Verb::Rollback || fault.verb == Verb::Rewrite;
}

ServerFaults::ServerFaults(XrootdServer &server, XrootdServer *origin, Relay *relay, std::string noRelay)
    : server_(server), origin_(origin), relay_(relay), noRelay_(std::move(noRelay))
{
}

Pause::~Pause() { end(); }

void Pause::start(std::function<void(int)> signal, std::chrono::seconds length)
{
    end();
    std::lock_guard<std::mutex> lock(mutex_);
    signal_ = std::move(signal);
    signal_(SIGSTOP);
    now_ = false;
    const auto until = std::chrono::steady_clock::now() + length;
    resumer_ = std::thread([this, until] {
        std::unique_lock<std::mutex> held(mutex_);
        wake_.wait_until(held, until, [this] { return now_; });
        signal_(SIGCONT);
    });
}

void Pause::end()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ = true;
    }
    wake_.notify_all();
    if (resumer_.joinable()) resumer_.join();
}

void Pause::wait()
{
    if (resumer_.joinable()) resumer_.join();
}

ServerFaults::~ServerFaults() = default;

XrootdServer *ServerFaults::daemonOf(const Op &fault) const
{
    if (fault.verb == Verb::Origin) return origin_;
    if (fault.verb == Verb::Server) return &server_;
    return origin_ ? origin_ : &server_; // the one that stores the files
}

std::string ServerFaults::cannot(const Op &fault) const
{
    if (fault.verb == Verb::Origin && !origin_) return "it has no origin behind it";
    if ((fault.verb == Verb::Cut || fault.verb == Verb::Stall) && !relay_)
        return noRelay_.empty() ? "its clients do not come through kest's relay" : noRelay_;
    return "";
}

namespace {

// The file's path below `dataDir`, the export; "" for a URL that names none in it.
std::string pathIn(const std::string &dataDir, const std::string &fileUrl)
{
    const std::optional<std::string> path = splitUrl(fileUrl).path;
    if (!path || path->find("/../") != std::string::npos || path->find("..", path->size() - 2) == path->size() - 2)
        return "";
    return dataDir + "/" + *path;
}

// Cuts the file at `path` to `size` bytes; "" once done, or when there is no file to cut
// (the service already removed it: the loss shows in what comes next, as the fault before
// it made it).
std::string cut(const std::string &path, std::uint64_t size)
{
    if (path.empty()) return "the file's URL names no path in the export";
    // Not through a link the server's user may have put there: kest may run as root.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? "" : "cannot cut " + path + " in the export: " + std::strerror(errno);
    const bool cutDone = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    const int e = errno;
    ::close(fd);
    return cutDone ? "" : "cannot cut " + path + " in the export: " + std::strerror(e);
}

// Rewrites `length` bytes of the file at `path` from `offset` with a rewrite's bytes (see
// kestexplore::rewriteOrdinal); "" once done, or when there is no file to rewrite.
std::string rewrite(const std::string &path, std::uint64_t offset, std::uint64_t length)
{
    if (path.empty()) return "the file's URL names no path in the export";
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? "" : "cannot rewrite " + path + " in the export: " + std::strerror(errno);
    std::string piece;
    bool written = true;
    for (std::uint64_t at = offset; written && at < offset + length; at += piece.size()) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(offset + length - at, 1 << 20)));
        kestexplore::fill(kestexplore::rewriteOrdinal, at, piece.data(), piece.size());
        written = ::pwrite(fd, piece.data(), piece.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(piece.size());
    }
    const int e = errno;
    ::close(fd);
    return written ? "" : "cannot rewrite " + path + " in the export: " + std::strerror(e);
}

// The bytes of a fault to the file in the export: cut, or rewritten.
std::string change(const Op &fault, const std::string &path)
{
    return fault.verb == Verb::Rewrite ? rewrite(path, fault.offset, fault.length) : cut(path, fault.offset);
}

} // namespace

std::string ServerFaults::exportPath(const std::string &fileUrl) const
{
    return pathIn(daemonOf(Op{Verb::Disk})->dataDir(), fileUrl);
}

std::string ServerFaults::make(const Op &fault, const std::string &fileUrl)
{
    if (std::string why = cannot(fault); !why.empty()) return why;
    XrootdServer &d = *daemonOf(fault);
    try {
        switch (fault.verb) {
        case Verb::Server:
        case Verb::Origin:
            if (fault.action == Action::Kill) d.kill();
            else if (fault.action == Action::Restart) {
                d.restart();
                settle(d);
            }
            else pause_.start([&d](int sig) { d.signalAll(sig); }, std::chrono::seconds(fault.offset));
            return "";
        case Verb::Disk: {
            if (d.ownDisk()) return fillDisk(d, fault.offset);
            struct stat st {};
            const std::string path = exportPath(fileUrl);
            const unsigned long long size = !path.empty() && ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
            if (!d.limitFileSize(size + fault.offset))
                return std::string("cannot limit the size of the server's files: ") + std::strerror(errno);
            limited_ = true;
            return "";
        }
        case Verb::Rollback:
        case Verb::Rewrite: {
            d.kill();
            const std::string why = change(fault, exportPath(fileUrl));
            d.restart();
            settle(d);
            return why;
        }
        case Verb::Cut:
            relay_->cutAt(fault.request, fault.partial ? std::optional<std::uint64_t>(fault.offset) : std::nullopt);
            return "";
        case Verb::Stall: relay_->stallAt(fault.request, std::chrono::seconds(fault.offset)); return "";
        default: return "it is not a fault";
        }
    } catch (const std::runtime_error &e) {
        return e.what();
    }
}

std::string ServerFaults::fillDisk(XrootdServer &d, unsigned long long free)
{
    const std::string filler = d.dataDir() + "/" + fillerName;
    struct statvfs fs {};
    if (statvfs(d.dataDir().c_str(), &fs) != 0) return "cannot see how full the export is: " + std::string(std::strerror(errno));
    struct stat st {};
    const unsigned long long had = ::stat(filler.c_str(), &st) == 0 ? st.st_size : 0;
    const unsigned long long room = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize + had;
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return "cannot fill the export: " + std::string(std::strerror(errno));
    const off_t size = static_cast<off_t>(room > free ? room - free : 0);
    const bool made = ::ftruncate(fd, 0) == 0 && (size == 0 || ::fallocate(fd, 0, 0, size) == 0);
    const int e = errno;
    ::close(fd);
    filled_ = &d;
    if (!made) return "cannot fill the export: " + std::string(std::strerror(e));
    return "";
}

std::string ServerFaults::heal()
{
    // A pause lasts as long as it said: what the paused server had taken in is done once it
    // resumes, before anything of the read-back.
    pause_.wait();
    if (relay_) (void)relay_->heal();
    try {
        if (filled_) {
            ::unlink((filled_->dataDir() + "/" + fillerName).c_str());
            filled_ = nullptr;
        }
        if (limited_) {
            (void)daemonOf(Op{Verb::Disk})->limitFileSize(RLIM_INFINITY);
            limited_ = false;
        }
        // The origin first: the server in front of it may need it to start.
        for (XrootdServer *d : {origin_, &server_})
            if (d && !d->running()) {
                d->restart();
                settle(*d);
            }
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

ClusterFaults::ClusterFaults(XrootdCluster &cluster) : cluster_(cluster) {}

std::string ClusterFaults::cannot(const Op &fault) const
{
    switch (fault.verb) {
    case Verb::Origin: return "it has no origin behind it";
    case Verb::Disk: return "its data servers' exports are not on a file system of their own";
    case Verb::Cut:
    case Verb::Stall: return "its clients are redirected to its data servers, past kest's relay";
    default: return "";
    }
}

std::string ClusterFaults::make(const Op &fault, const std::string &fileUrl)
{
    if (std::string why = cannot(fault); !why.empty()) return why;
    try {
        if (fault.verb == Verb::Server && fault.action == Action::Restart) {
            for (std::size_t i = 0; i < cluster_.dataServers(); ++i)
                if (!cluster_.dataServerRunning(i)) cluster_.restartDataServer(i);
            return "";
        }
        // The data server whose export holds the file; the first when none does (the file
        // not made, or lost): a cut or a rewrite of it then has nothing to change.
        std::size_t i = 0;
        for (std::size_t d = 0; d < cluster_.dataServers(); ++d) {
            struct stat st {};
            const std::string path = pathIn(cluster_.dataDir(d), fileUrl);
            if (!path.empty() && ::lstat(path.c_str(), &st) == 0) {
                i = d;
                break;
            }
        }
        if (fault.verb == Verb::Rollback || fault.verb == Verb::Rewrite) {
            cluster_.killDataServer(i);
            const std::string why = change(fault, pathIn(cluster_.dataDir(i), fileUrl));
            cluster_.restartDataServer(i);
            return why;
        }
        if (fault.action == Action::Kill) {
            cluster_.killDataServer(i);
            // The manager sends the file's clients to the dead server until it drops it (its
            // cms.delay drop, 10 s): a kill is over once it no longer does, as a client of a
            // real cluster meets it.
            // A stat it sends there has no answer; once it answers (the file elsewhere, or
            // nowhere), the dead server is dropped.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < until) {
                try {
                    (void)remoteSize(fileUrl, 2);
                    break;
                } catch (const RemoteError &) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                }
            }
        } else pause_.start([this, i](int sig) { cluster_.signalDataServer(i, sig); }, std::chrono::seconds(fault.offset));
        return "";
    } catch (const std::exception &e) {
        return e.what();
    }
}

std::string ClusterFaults::heal()
{
    pause_.wait();
    try {
        for (std::size_t i = 0; i < cluster_.dataServers(); ++i)
            if (!cluster_.dataServerRunning(i)) cluster_.restartDataServer(i);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

} // namespace kest
