// What the embedded servers and the cluster share to start their daemons (xrootd, cmsd):
// finding the programs, their private folders, their configuration files, starting one,
// and reading its log.
#pragma once

#include "tools/process.hh"
#include "tools/temp_dir.hh"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kest {

// The daemon program of this name in PATH; throws saying which package to install.
std::string serverProgram(const char *name);

// The last lines of a daemon's log, on one line, escaped: for a message to the operator.
std::string logEnd(const std::string &path, int lines);

// A private folder with these subfolders; as root, all of it belongs to the server user
// alone (mode 0700), so the server can use it and nobody else can look in. Refuses a
// TMPDIR that a configuration cannot name.
std::unique_ptr<TempDir> serverFolder(const char *prefix, const std::vector<std::string> &subs,
                                      const std::optional<RunAs> &user);

// A port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

// Waits until something accepts connections on 127.0.0.1:port, or `server` (when given)
// has ended, or the limit passes, or the run hurries to its end (withoutGrace). Returns
// whether it accepts.
bool waitForPort(int port, std::chrono::milliseconds limit, const Process *server);

// The last `lines` lines of a text file ("" when it cannot be read).
std::string tailOfFile(const std::string &path, int lines);

// Writes a configuration file the server user can read.
void writeConfig(const std::string &path, const std::string &text);

// Starts one daemon (xrootd or cmsd) of instance `name` with its log and pid file in the
// folder, in kest's environment with the NAME=VALUE settings `env`.
std::unique_ptr<Process> startDaemon(const std::string &program, const std::string &config, const std::string &name,
                                     const std::string &dir, const std::optional<RunAs> &user,
                                     const std::string &userName, const std::vector<std::string> &env = {});

// The lines every daemon's configuration starts with: only this host, no look-up of its
// clients' names, and everything it writes in its folder.
std::string commonConfig(const std::string &dir);

} // namespace kest
