// What the service's daemons logged while a target's cases ran: the lines that tell of
// something gone wrong in the service, each given to the case it concerns. A client
// library that retries hides a fault from the probe (a read that failed on the server is
// sent again on a new connection and succeeds); only the server's log shows it.
//
// Where each log stands is noted before the rounds begin; what it gained is read after
// them (a bounded amount), and only the lines that match the table of patterns in
// server_log.cc are kept: routine lines (logins, opens, disconnections after a close)
// never are, so a healthy run reports none.
#pragma once

#include "cases/result.hh"
#include "services/service.hh"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kest {

// The name of the first pattern of the table that `line` matches ("sendfile failure",
// "error"); "" for a routine line.
std::string serverLinePattern(const std::string &line);

// The table's patterns, by name, as the manual and the tests list them.
std::vector<std::string> serverLinePatterns();

// The table's expressions, every row's in its order (RE2's syntax, case ignored): what a
// plain search tool is given to compare with.
std::vector<std::string> serverLineExpressions();

// The lines of `text` (a daemon's log, or a part of it) that tell of something gone
// wrong, each with its pattern, secrets hidden, kept up to 4 KiB.
std::vector<ServerLine> serverLinesIn(const std::string &daemon, std::string_view text);

// The processes a line names as its clients: the PID of each "user.PID:N@host".
std::vector<long> serverLineClients(const std::string &line);

// The clients of a service's log that are kest's own beside its probes and driver: kest
// itself (which prepares, checks and removes the files) and the daemons it started for
// the service (a proxy is a client of its origin).
std::vector<long> kestsOwnClients(const Service &service);

// Whether a line is of clients kest did not start: it names clients, and none of them is
// one of `ours`.
bool fromOthers(const std::string &line, const std::vector<long> &ours);

// The logs of a service, each from where it stood when the watch was made.
class ServerLogWatch {
public:
    // At most this much of what one log gained is read; more is said to be left out.
    static constexpr std::uintmax_t readLimit = 4u << 20;

    explicit ServerLogWatch(std::vector<Service::DaemonLog> logs);

    // The lines each log gained since, that match a pattern, in the order of the logs
    // and of their lines, secrets hidden. A log read only in part adds a line saying so.
    std::vector<ServerLine> newLines() const;

private:
    struct Mark {
        Service::DaemonLog log;
        std::uintmax_t offset;
    };
    std::vector<Mark> marks_;
};

// What tells that a line of the log concerns one case: the ids of its probe processes
// and the names of its files (a case has one of each per round).
struct CaseClues {
    std::vector<long> pids;
    std::vector<std::string> files;
};

// Server lines shared out: one list per case, and those that name no case.
struct AttributedLines {
    std::vector<std::vector<ServerLine>> cases;
    std::vector<ServerLine> target;
};

// Gives each line to the case whose probe it names as its client (xrootd names a
// client "user.PID:N@host"), else to the case whose file it names (the longest name
// that fits, as one case's file name may begin another's), else to the target. A line
// that names only clients kest did not start (neither a case's probe nor one of `ours`:
// kest itself, the service's daemons) is the target's: any client may name a case's file.
AttributedLines attributeServerLines(const std::vector<ServerLine> &lines, const std::vector<CaseClues> &clues,
                                     const std::vector<long> &ours);

// A case's verdict once its server lines are known: with `strict`, a case that passed
// (or came to a note) while its server logged lines fails, with the lines as its reason.
void judgeServerLines(CaseResult &r, bool strict);

// The file name in a case file's URL: its last path component, without the query.
std::string caseFileName(const std::string &url);

} // namespace kest
