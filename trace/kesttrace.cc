// libkesttrace: an LD_PRELOAD library that interposes the XRootD POSIX layer calls the
// probes make, records each one (arguments, result, duration) and can replace a result.
//
// The probes call XrdPosixXrootd's static members through the PLT, so defining the same
// symbols here puts these wrappers in front of libXrdPosix; each wrapper forwards to the
// real function found with dlsym(RTLD_NEXT). Symbols are given by their mangled names so
// this library needs nothing of the class but its ABI.
//
// Environment:
//   KEST_TRACE_FILE  append one line per call to this file (created 0600). Lines are
//                    written with one write(2) each, so a process killed by a signal
//                    leaves every call it made on record.
//   KEST_FAULTS      comma-separated replacements NAME[@N]=VALUE: the Nth call (1-based)
//                    of NAME, or every call without @N, is not forwarded and returns VALUE
//                    (errno EIO when VALUE is negative). NAME is Open, Stat, Pread,
//                    Pwrite, Ftruncate or Close. For Pwrite, VALUE may also alter what
//                    is written, as a service that silently garbles data would: "flip"
//                    forwards the call with the middle byte of the buffer inverted,
//                    "half" forwards only the first half of the bytes, "zerotail" the
//                    last 4 KiB of a write of 64 KiB or more as zeros (a smaller write as
//                    it is); each returns the whole count when the forwarded call wrote
//                    all it was given. A replacement may end with "/bytes=N" or
//                    "/calls=N": it applies only once the process's calls have moved N
//                    bytes (what its reads and writes returned) or made N calls, as a
//                    service that goes wrong only after a while on one connection.
//
// Line format (fields separated by tabs): NAME, then key=value arguments (numbers in
// decimal, the creation mode in octal with a leading 0), then result=R
// (absent for constructor and destructor), fault=1 when the result was replaced or the
// call altered, and us=DURATION in microseconds. Strings are percent-escaped (bytes below
// 0x21, above 0x7e, and '%'), with any password or token in a URL replaced by REDACTED.
#include "redact.hh"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Fault {
    enum class Kind { Result, Flip, Half, ZeroTail }; // replace the result, or alter what is written
    std::string name;
    long nth; // 0: every call
    long long value;
    Kind kind = Kind::Result;
    long long afterBytes = 0, afterCalls = 0; // only once the process has moved or made so many
};

struct Tracer {
    int fd = -1;
    std::vector<Fault> faults;
    std::vector<std::pair<std::string, long>> counts;
    long long bytesMoved = 0, callsMade = 0;
    std::mutex lock;

    Tracer()
    {
        if (const char *path = std::getenv("KEST_TRACE_FILE"); path && *path)
            fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (const char *list = std::getenv("KEST_FAULTS")) parseFaults(list);
    }

    void parseFaults(const std::string &list)
    {
        std::size_t start = 0;
        while (start < list.size()) {
            std::size_t end = list.find(',', start);
            if (end == std::string::npos) end = list.size();
            std::string item = list.substr(start, end - start);
            start = end + 1;
            std::size_t eq = item.find('=');
            if (eq == std::string::npos) continue;
            std::string value = item.substr(eq + 1);
            long long afterBytes = 0, afterCalls = 0;
            if (std::size_t slash = value.find('/'); slash != std::string::npos) {
                const std::string when = value.substr(slash + 1);
                value.resize(slash);
                if (when.rfind("bytes=", 0) == 0) afterBytes = std::strtoll(when.c_str() + 6, nullptr, 10);
                else if (when.rfind("calls=", 0) == 0) afterCalls = std::strtoll(when.c_str() + 6, nullptr, 10);
            }
            Fault f{item.substr(0, eq), 0, std::strtoll(value.c_str(), nullptr, 10)};
            f.afterBytes = afterBytes;
            f.afterCalls = afterCalls;
            if (value == "flip") f.kind = Fault::Kind::Flip;
            if (value == "half") f.kind = Fault::Kind::Half;
            if (value == "zerotail") f.kind = Fault::Kind::ZeroTail;
            if (std::size_t at = f.name.find('@'); at != std::string::npos) {
                f.nth = std::strtol(f.name.c_str() + at + 1, nullptr, 10);
                f.name.resize(at);
            }
            faults.push_back(f);
        }
    }

    // Counts this call of `name` and returns the replacement fault for it, if any.
    const Fault *faultFor(const char *name)
    {
        std::lock_guard<std::mutex> guard(lock);
        ++callsMade;
        long n = 0;
        for (auto &c : counts)
            if (c.first == name) n = ++c.second;
        if (n == 0) counts.emplace_back(name, n = 1);
        for (const auto &f : faults)
            if (f.name == name && (f.nth == 0 || f.nth == n) && bytesMoved >= f.afterBytes && callsMade >= f.afterCalls)
                return &f;
        return nullptr;
    }

    // What a read or a write moved.
    void moved(long long bytes)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (bytes > 0) bytesMoved += bytes;
    }

    void write(const std::string &line)
    {
        if (fd < 0) return;
        std::lock_guard<std::mutex> guard(lock);
        ssize_t ignored = ::write(fd, line.data(), line.size());
        (void)ignored;
    }
};

Tracer &tracer()
{
    static Tracer t;
    return t;
}

std::string escaped(const char *s)
{
    if (!s) return "(null)";
    std::string in = kest::redactUrl(s), out;
    for (unsigned char c : in) {
        if (c <= 0x20 || c >= 0x7f || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

long long nowMicros()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

template <typename Fn> Fn real(const char *symbol)
{
    void *p = dlsym(RTLD_NEXT, symbol);
    if (!p) {
        std::fprintf(stderr, "kesttrace: cannot find %s in the XRootD POSIX library\n", symbol);
        std::abort();
    }
    return reinterpret_cast<Fn>(p);
}

// No alteration: a call that a fault can only replace is forwarded as it is.
struct Unaltered {
    template <typename Call> auto operator()(const Fault &, Call &call) const { return call(); }
};

// Runs one call: either the real one, timed, or the configured replacement; records it.
// `after`, when given, is filled by the call with fields that only its result can tell.
// A fault that alters the call rather than replacing its result runs it through `alter`.
template <typename R, typename Call, typename Alter = Unaltered>
R traced(const char *name, const std::string &args, Call call, const std::string *after = nullptr, Alter alter = {})
{
    Tracer &t = tracer();
    const Fault *fault = t.faultFor(name);
    long long start = nowMicros();
    R result;
    if (fault && fault->kind == Fault::Kind::Result) {
        result = static_cast<R>(fault->value);
        if (fault->value < 0) errno = EIO;
    } else if (fault) {
        result = alter(*fault, call);
    } else {
        result = call();
    }
    long long took = nowMicros() - start;
    int savedErrno = errno;
    if (std::strcmp(name, "Pread") == 0 || std::strcmp(name, "Pwrite") == 0) t.moved(static_cast<long long>(result));
    t.write(std::string(name) + "\t" + args + "\tresult=" + std::to_string(static_cast<long long>(result)) +
            (after && !after->empty() ? "\t" + *after : "") + (fault ? "\tfault=1" : "") + "\tus=" + std::to_string(took) + "\n");
    errno = savedErrno;
    return result;
}

std::string num(const char *key, long long v) { return std::string(key) + "=" + std::to_string(v); }

// Permission bits read best in octal, as in C: 0664.
std::string octal(const char *key, unsigned v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0%o", v);
    return std::string(key) + "=" + text;
}

} // namespace

extern "C" {

// XrdPosixXrootd::XrdPosixXrootd(int maxfd, int maxdir, int maxthr)
void _ZN14XrdPosixXrootdC1Eiii(void *self, int maxfd, int maxdir, int maxthr)
{
    static auto fn = real<void (*)(void *, int, int, int)>("_ZN14XrdPosixXrootdC1Eiii");
    long long start = nowMicros();
    fn(self, maxfd, maxdir, maxthr);
    tracer().write("XrdPosixXrootd\t" + num("maxfd", maxfd) + "\t" + num("maxdir", maxdir) + "\t" +
                   num("maxthr", maxthr) + "\tus=" + std::to_string(nowMicros() - start) + "\n");
}

// XrdPosixXrootd::~XrdPosixXrootd(): recorded before it runs, so anything the teardown
// itself calls appears after this line.
void _ZN14XrdPosixXrootdD1Ev(void *self)
{
    static auto fn = real<void (*)(void *)>("_ZN14XrdPosixXrootdD1Ev");
    tracer().write("~XrdPosixXrootd\n");
    fn(self);
}

// static int Open(const char *path, int oflag, mode_t mode, XrdPosixCallBack *cb)
int _ZN14XrdPosixXrootd4OpenEPKcijP16XrdPosixCallBack(const char *path, int oflag, mode_t mode, void *cb)
{
    static auto fn = real<int (*)(const char *, int, mode_t, void *)>("_ZN14XrdPosixXrootd4OpenEPKcijP16XrdPosixCallBack");
    return traced<int>("Open",
                       "path=" + escaped(path) + "\t" + num("oflag", oflag) + "\t" + octal("mode", mode) + "\t" +
                           num("cb", cb != nullptr),
                       [&] { return fn(path, oflag, mode, cb); });
}

// static int Stat(const char *path, struct stat *buf)
int _ZN14XrdPosixXrootd4StatEPKcP4stat(const char *path, struct stat *buf)
{
    static auto fn = real<int (*)(const char *, struct stat *)>("_ZN14XrdPosixXrootd4StatEPKcP4stat");
    std::string size;
    return traced<int>(
        "Stat", "path=" + escaped(path),
        [&] {
            int r = fn(path, buf);
            if (r == 0) size = num("size", buf->st_size);
            return r;
        },
        &size);
}

// static ssize_t Pread(int fd, void *buf, size_t count, off_t offset)
ssize_t _ZN14XrdPosixXrootd5PreadEiPvml(int fd, void *buf, size_t count, off_t offset)
{
    static auto fn = real<ssize_t (*)(int, void *, size_t, off_t)>("_ZN14XrdPosixXrootd5PreadEiPvml");
    return traced<ssize_t>("Pread",
                           num("fd", fd) + "\t" + num("count", static_cast<long long>(count)) + "\t" +
                               num("offset", offset),
                           [&] { return fn(fd, buf, count, offset); });
}

// static ssize_t Pwrite(int fd, const void *buf, size_t count, off_t offset)
ssize_t _ZN14XrdPosixXrootd6PwriteEiPKvml(int fd, const void *buf, size_t count, off_t offset)
{
    static auto fn = real<ssize_t (*)(int, const void *, size_t, off_t)>("_ZN14XrdPosixXrootd6PwriteEiPKvml");
    // A garbling service: the bytes altered or cut short, the whole count reported.
    auto alter = [&](const Fault &f, auto &) -> ssize_t {
        std::string bytes(static_cast<const char *>(buf), count);
        if (f.kind == Fault::Kind::Flip && count > 0) bytes[count / 2] = static_cast<char>(~bytes[count / 2]);
        if (f.kind == Fault::Kind::Half) bytes.resize(count / 2);
        if (f.kind == Fault::Kind::ZeroTail && count >= (64 << 10)) std::fill(bytes.end() - (4 << 10), bytes.end(), '\0');
        const ssize_t written = fn(fd, bytes.data(), bytes.size(), offset);
        return written == static_cast<ssize_t>(bytes.size()) ? static_cast<ssize_t>(count) : written;
    };
    return traced<ssize_t>("Pwrite",
                           num("fd", fd) + "\t" + num("count", static_cast<long long>(count)) + "\t" +
                               num("offset", offset),
                           [&] { return fn(fd, buf, count, offset); }, nullptr, alter);
}

// static int Ftruncate(int fd, off_t length)
int _ZN14XrdPosixXrootd9FtruncateEil(int fd, off_t length)
{
    static auto fn = real<int (*)(int, off_t)>("_ZN14XrdPosixXrootd9FtruncateEil");
    return traced<int>("Ftruncate", num("fd", fd) + "\t" + num("length", length), [&] { return fn(fd, length); });
}

// static int Close(int fd)
int _ZN14XrdPosixXrootd5CloseEi(int fd)
{
    static auto fn = real<int (*)(int)>("_ZN14XrdPosixXrootd5CloseEi");
    return traced<int>("Close", num("fd", fd), [&] { return fn(fd); });
}

} // extern "C"
