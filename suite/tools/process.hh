// Child processes without a shell: started from an argument vector, bounded in time,
// and always stopped and reaped. A child is killed when the thread that started it
// dies (parent-death signal), so nothing outlives its caller, even after a crash; the
// run-wide last resorts over every child are in children.hh.
#pragma once

#include "tools/environment.hh" // a Command's environment is made with it

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kest {

struct RunAs {
    uid_t uid;
    gid_t gid;
};

struct Command {
    std::string program;            // path of the executable (no PATH search)
    std::vector<std::string> args;  // argv; args[0] is the name the program sees
    std::vector<std::string> env;   // the whole environment, as NAME=VALUE
    std::string workdir;            // empty: inherit
    std::optional<RunAs> runAs;     // switch to this user before exec (needs root)
    bool capture = true;            // collect stdout and stderr; otherwise /dev/null
    // When set, the child's standard output goes to this file instead, as the child
    // writes it (a log, a device): opened, never through a link.
    std::string stdoutPath;
    std::string stdinPath;          // when set, standard input comes from this file; else /dev/null
    // Standard input is fed by the caller (Process::send) and standard output read a line
    // at a time (Process::readLine), for a child that answers request after request.
    bool feed = false;
    // SIGXFSZ ignored: a write past a file size limit set on the child fails (or writes
    // less) instead of killing it, as a full disk would answer.
    bool ignoreFileSize = false;
};

struct Outcome {
    enum class End { Exited, Signaled, TimedOut, Cancelled };
    End end = End::Exited;
    int status = 0; // exit status when Exited
    int signal = 0; // terminating signal when Signaled
    std::string out, err;
    double seconds = 0;   // wall time from start to end
    long pid = 0;         // the process's id while it ran
};

// A descriptor that becomes readable when the process `pid` ends (pidfd_open); -1 when
// the kernel has none to give.
int pidfdOpen(pid_t pid);

class Process {
public:
    // Starts the command; throws std::runtime_error when it cannot be started.
    explicit Process(const Command &command);
    ~Process(); // kills and reaps a child that is still running
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    // Waits at most `limit` for the child to end, collecting its output; a child still
    // running then is killed (SIGKILL) and reported as TimedOut. When `cancel` becomes
    // true the child is killed at once and reported as Cancelled.
    Outcome wait(std::chrono::milliseconds limit, const std::atomic<bool> *cancel = nullptr);

    // Asks the child to end (SIGTERM), kills it after `grace`, and reaps it.
    Outcome stop(std::chrono::milliseconds grace);

    // True when the child has ended (it is not reaped until wait or stop).
    bool ended() const;

    // With Command::feed: writes all of `text` to the child's standard input, waiting at
    // most until `deadline`; false when the child no longer reads it (it ended) or did not
    // take it in time.
    bool send(const std::string &text, std::chrono::steady_clock::time_point deadline);

    // With Command::feed: the next line the child writes on its standard output (without
    // its newline), waiting at most until `deadline` (and no longer than `cancel` stays
    // false); what the child wrote on standard error meanwhile is kept for its Outcome.
    enum class Read { Line, Ended, TimedOut, Cancelled };
    Read readLine(std::string &line, std::chrono::steady_clock::time_point deadline,
                  const std::atomic<bool> *cancel = nullptr);

private:
    void drain(int timeoutMs);
    Outcome reap(Outcome::End end);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int inFd_ = -1, outFd_ = -1, errFd_ = -1;
    std::string out_, err_;
    std::chrono::steady_clock::time_point started_;
};

// Runs the program `name` (found in PATH, from `package` of Debian's when it is not) with
// these arguments, to its end within 30 s; its standard output. Throws std::runtime_error
// saying it failed `doing` what, with its first line of standard error, when it does not
// end well.
std::string runTool(const std::string &name, const std::vector<std::string> &args, const std::string &package,
                    const std::string &doing);

// Runs a command to its end within `limit` (or until `cancel` becomes true).
Outcome run(const Command &command, std::chrono::milliseconds limit, const std::atomic<bool> *cancel = nullptr);

} // namespace kest
