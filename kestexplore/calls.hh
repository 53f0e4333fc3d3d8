// The POSIX call each operation makes, through XrdPosixXrootd on one file and its second
// door: what the driver times, watches and checks (kestexplore.cc), and what the bench's
// bare loop makes with nothing around it (bench/explore_loop.cc). A new operation's call
// is one more case here.
#pragma once

#include "kestexplore/ops.hh"
#include "probe_frame.hh"

#include <sys/stat.h>

#include <string>

namespace kest::kestexplore {

// The file's two doors, and the descriptor each slot holds (-1: none).
struct Files {
    std::string url, door;
    int fds[slotCount] = {-1, -1, -1};

    const std::string &urlOf(Slot s) const { return s == Slot::Door ? door : url; }
};

// Makes `op`'s call on `files`: a pread reads into `read` (room for op.length bytes), a
// pwrite writes op.length bytes from `write`; `around(call)` makes the call and returns
// what it returned (the driver times and watches it there). What it returns: a new
// descriptor, a count of bytes, a size for fstat and stat, 0 for the others; or -1 with
// errno. An open keeps its descriptor in its slot, a close frees the slot whatever it
// returns; a kill and a fault make no call.
template <typename Around> long long makeCall(Files &files, const Op &op, char *read, const char *write, Around around)
{
    int &fd = files.fds[static_cast<int>(op.slot)];
    long long r = 0;
    switch (op.verb) {
    case Verb::Open: {
        const OpenMode how = op.mode == Mode::ReadOnly ? readOnly : op.mode == Mode::ReadWrite ? readWrite : createTruncate;
        r = around([&] { return XrdPosixXrootd::Open(files.urlOf(op.slot).c_str(), how.flags, how.mode, nullptr); });
        if (r >= 0) fd = static_cast<int>(r);
        break;
    }
    case Verb::Close:
        r = around([&] { return XrdPosixXrootd::Close(fd); });
        fd = -1; // closed or not, the descriptor is gone
        break;
    case Verb::Pread:
        r = around([&] { return XrdPosixXrootd::Pread(fd, read, op.length, static_cast<off_t>(op.offset)); });
        break;
    case Verb::Pwrite:
        r = around([&] { return XrdPosixXrootd::Pwrite(fd, write, op.length, static_cast<off_t>(op.offset)); });
        break;
    case Verb::Ftruncate: r = around([&] { return XrdPosixXrootd::Ftruncate(fd, static_cast<off_t>(op.offset)); }); break;
    case Verb::Fstat:
    case Verb::Stat: {
        struct stat st {};
        r = around([&] {
            return op.verb == Verb::Fstat ? XrdPosixXrootd::Fstat(fd, &st)
                                          : XrdPosixXrootd::Stat(files.urlOf(op.slot).c_str(), &st);
        });
        if (r == 0) r = st.st_size;
        break;
    }
    case Verb::Fsync: r = around([&] { return XrdPosixXrootd::Fsync(fd); }); break;
    case Verb::Kill:
    case Verb::Server:
    case Verb::Origin:
    case Verb::Disk:
    case Verb::Rollback:
    case Verb::Rewrite:
    case Verb::Cut:
    case Verb::Stall: break; // kest's to make, not a call
    }
    return r;
}

} // namespace kest::kestexplore
