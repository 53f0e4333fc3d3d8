// An operator's xrootd configuration as kest tries it: every directive that would reach
// beyond this host is left out or changed, so that the server being tried joins no
// cluster, accepts only this host and listens on kest's port alone; and the sizes at
// which a configuration has the server split or buffer a call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kest::services {

struct ConfinedConfig {
    // The file's text with each line left out made blank (line numbers stay as they were).
    std::string text;
    // What was left out or changed, one entry each: "line 2 all.manager left out (...)".
    std::vector<std::string> changes;
    // A role of data server remains: the server gets its cmsd, its manager kest's own.
    bool dataServer = false;
};

// Reads xrootd's configuration syntax: a line ending in '\' goes on in the next; a
// directive is the first word of a line. Left out wherever it stands (also inside
// `if ... fi`): managers (all./cms./olb./odc.manager), a role other than `server`,
// `xrd.allow`, `continue` (the files it names would escape this reading), and reports
// and monitoring sent elsewhere (`xrd.report`, `xrootd.monitor`). A protocol given a port
// of its own (`xrd.protocol XrdHttp:8443 ...`) is served on kest's port instead.
ConfinedConfig confineConfig(const std::string &text);

// The sizes at which a server of this configuration splits or buffers a call: the
// largest buffer of a request (`xrd.buffers maxbsz`), the network's socket buffers
// (`xrd.network buffsz`), the segments of asynchronous I/O (`xrootd.async segsize`) and a
// cache's blocks (`pfc.blocksize`), each once, in the order they come; numbers as xrootd
// reads them (4m, 512k, 65536).
std::vector<std::uint64_t> configuredSizes(const std::string &text);

} // namespace kest::services
