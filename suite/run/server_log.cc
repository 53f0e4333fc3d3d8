#include "run/server_log.hh"

#include "redact.hh"
#include "tools/text.hh"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace kest {

namespace {

// The lines of a daemon's log that tell of something gone wrong, one row a pattern: its
// name in the reports, and a regular expression (RE2's syntax) searched in the line's
// message, case ignored; a row names a client's place as \S+. The message is the line with each client's name (and the user it
// logged in as) put as "client": those are the client's to choose, so a client that logs
// in as "error" or "denied" makes no line read like an error. The HTTP door's links,
// which xrootd leaves unnamed ("unknown.N"), read "http-client".
// The first row that matches decides; a line no row matches is routine and dropped, and
// so is one whose first match is a row without a name: what a healthy run of every
// configuration makes xrootd and cmsd 5.5 print here, although it reads like an error.
// Logins, opens, closes and "disc 0:00:00" after a client leaves match no row.
struct PatternRow {
    const char *name; // "" for a routine line that looks like an error
    const char *expression;
};
const PatternRow patternTable[] = {
    // A request refused or failed, with its reason, which the client is given as its
    // answer: "ofs_open: client Unable to open /f; no such file or directory".
    {"", R"(\bofs_\w+: \S+ Unable to \w+ )"},
    // An open beside a writer (or for writing beside a reader) refused: the client is told.
    {"", R"(XrootdXeq: (Output|Input) file .* open denied\.$)"},
    // A TLS client's goodbye, and one that went without it (a killed writer).
    {"", R"(XrdTLS: \S+ TLS error rc=0 ec=6 \(zero_return\))"},
    {"", R"(XrdTLS: \S+ TLS error rc=0 ec=1 \(error_ssl\) errno=0\.$|XrdTLS: \S+ .*unexpected eof while reading)"},
    // A link its client closed, closed again as the server ends it (a TLS link, or one
    // refused at login), whose descriptor is gone by then.
    {"", R"(XrdLink: Unable to close \S+; bad file descriptor$)"},
    // A link being severed whose descriptor the poller no longer holds, or that is
    // closed already, whatever its number: the link goes all the same.
    {"", R"(XrdPoll: Unable to exclude fd -?\d+ during sever \(\d+\) event; link \S+; )"
         R"((no such file or directory|bad file descriptor)$)"},
    // The HTTP door's client hangs up once answered.
    {"", R"(\bhttp-client disc \d+:\d\d:\d\d \(send failure\))"},

    // A read served with sendfile() that the kernel cut short (the file shrank under an
    // open descriptor): the server drops the client, which logs in again and repeats the
    // read, so the client's caller never sees it.
    {"sendfile failure", R"(Unable to send file to|\(sendfile failure\))"},
    // A plug-in (the cache, the proxy, security, the integrity layer) that could not load,
    // or complains of what it holds: "XrdPfc_CInfo: error Read() /f.cinfo Checksum Store mismatch."
    {"plug-in complaint",
     R"(\bXrd(Pfc|Pss|Sec|Acc|OssCsi|Http|Ofs|Cms)\w*: .*\b(error|fail|failed|failure|mismatch|unable|cannot)\b|\bUnable to load\b|\bplug-?in\b.*\b(failed|error)\b)"},
    // A client dropped for a reason of the server's: "disc 0:00:00 (socket error)".
    {"disconnected", R"(\bdisc \d+:\d\d:\d\d \()"},
    // A client refused for want of rights or of authentication.
    {"refused", R"(\b(denied|not authorized|unauthorized|authentication failed|refused)\b)"},
    // Anything else the server calls an error or a failure.
    {"error", R"(\b(error|failed|failure|unable to|cannot|exception)\b)"},
};

// A line is kept up to this length: enough for any line a daemon prints of its own.
constexpr std::size_t lineLimit = 4096;

// Log lines are bytes, whatever their encoding.
re2::RE2::Options byteOptions(bool caseSensitive)
{
    re2::RE2::Options o;
    o.set_encoding(re2::RE2::Options::EncodingLatin1);
    o.set_case_sensitive(caseSensitive);
    o.set_log_errors(false);
    o.set_max_mem(64 << 20); // room for the automaton of every row at once, on any log
    return o;
}

// Every row of the table at once: a line is read once, whatever the number of rows. The
// rows joined in one expression find, in a whole log at once, the next line that any of
// them matches, at about the speed of a plain text search (no row matches across a line's
// end: none has \s or a '.' that takes a newline); the set then tells which rows match a
// line that was found.
class PatternSet {
public:
    PatternSet() : set_(byteOptions(false), re2::RE2::UNANCHORED), any_(joined(), byteOptions(false))
    {
        for (const PatternRow &row : patternTable) {
            std::string why;
            if (set_.Add(row.expression, &why) < 0)
                throw std::logic_error(std::string("server log pattern ") + row.expression + ": " + why);
        }
        if (!set_.Compile() || !any_.ok()) throw std::logic_error("the server log patterns do not compile");
    }

    // The first row `text` matches; -1 for none.
    int first(re2::StringPiece text) const
    {
        thread_local std::vector<int> rows;
        rows.clear();
        if (!set_.Match(text, &rows) || rows.empty()) return -1;
        return *std::min_element(rows.begin(), rows.end());
    }

    // Where, in `text` from `from` on, the first line begins that some row matches;
    // npos when none does.
    std::size_t nextLine(re2::StringPiece text, std::size_t from) const
    {
        re2::StringPiece m;
        if (from >= text.size() || !any_.Match(text, from, text.size(), re2::RE2::UNANCHORED, &m, 1))
            return std::string::npos;
        const std::size_t at = static_cast<std::size_t>(m.data() - text.data());
        const std::size_t newline = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
        return newline == std::string::npos || newline < from ? from : newline + 1;
    }

private:
    static std::string joined()
    {
        std::string all = "(?m)";
        for (const PatternRow &row : patternTable) all += std::string(all.size() > 4 ? "|" : "") + "(?:" + row.expression + ")";
        return all;
    }
    re2::RE2::Set set_;
    re2::RE2 any_;
};

const PatternSet &patterns()
{
    static const PatternSet compiled;
    return compiled;
}

// A client as xrootd names it: "user.PID:N@host" ("root.4242:7@localhost",
// "nobody.17:21@[::1]"): read back and forth from each '@'.
struct NamedClient {
    std::size_t at, length;
    re2::StringPiece user, pid;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUserChar(char c) { return !std::isspace(static_cast<unsigned char>(c)) && c != '.' && c != ':' && c != '@' && c != '/'; }
bool isHostChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == ':' || c == '%' || c == '[' ||
           c == ']' || c == '-';
}

// Calls `each` with every client `line` names, in order.
template <typename Each> void forEachClient(re2::StringPiece line, Each each)
{
    const char *const text = line.data();
    const std::size_t size = line.size();
    std::size_t from = 0;
    for (const void *hit; from < size && (hit = std::memchr(text + from, '@', size - from));) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const char *>(hit) - text);
        from = at + 1;
        std::size_t i = at, end = at + 1;
        while (end < size && isHostChar(text[end])) ++end;
        auto digitsBack = [&] {
            const std::size_t last = i;
            while (i > 0 && isDigit(text[i - 1])) --i;
            return i < last;
        };
        if (end == at + 1 || !digitsBack() || i == 0 || text[i - 1] != ':') continue;
        const std::size_t pidEnd = --i;
        if (!digitsBack() || i == 0 || text[i - 1] != '.') continue;
        const std::size_t pidBegin = i, userEnd = --i;
        while (i > 0 && isUserChar(text[i - 1])) --i;
        if (i == userEnd) continue;
        each(NamedClient{i, end - i, re2::StringPiece(text + i, userEnd - i),
                         re2::StringPiece(text + pidBegin, pidEnd - pidBegin)});
        from = end;
    }
}

// The message of a line, into `out`: each client's name put as "client" ("http-client"
// for the HTTP door's unnamed links), and the user it logged in as as "user".
void messageOf(re2::StringPiece line, std::string &out)
{
    out.clear();
    std::size_t at = 0;
    forEachClient(line, [&](const NamedClient &c) {
        out.append(line.data() + at, c.at - at);
        out += c.user == "unknown" ? "http-client" : "client";
        at = c.at + c.length;
    });
    out.append(line.data() + at, line.size() - at);
    static const std::string loginAs = " login as ";
    if (std::size_t p = out.find(loginAs); p != std::string::npos) {
        const std::size_t user = p + loginAs.size(), end = std::min(out.find(' ', user), out.size());
        out.replace(user, end - user, "user");
    }
}

// The name of the row a line that matches some row as it stands falls to; "" for a
// routine line. A line whose first match is a routine row is routine as its message too
// (a routine row names a client as \S+, which "client" is as well), so only a line that
// matches a named row first is read again as its message, which then decides.
const char *patternOfFound(re2::StringPiece line)
{
    const int raw = patterns().first(line);
    if (raw < 0 || !*patternTable[raw].name) return "";
    thread_local std::string message;
    messageOf(line, message);
    const int row = patterns().first(message);
    return row < 0 ? "" : patternTable[row].name;
}

// The name of the row `line` falls to; "" for a routine line.
std::string patternOf(re2::StringPiece line) { return patternOfFound(line); }

// The line with every word that is or holds a URL or a query (a path with its opaque
// part, where tokens travel) shown with its secrets hidden. Other words stay as they
// are: a client's name ("root.4242:7@localhost") reads as a user and a password.
std::string hideSecrets(const std::string &line)
{
    if (line.find("://") == std::string::npos && line.find('?') == std::string::npos) return line;
    std::string out;
    for (std::size_t start = 0; start <= line.size();) {
        std::size_t end = std::min(line.find(' ', start), line.size());
        const std::string word = line.substr(start, end - start);
        out += word.find("://") != std::string::npos || word.find('?') != std::string::npos ? redactUrl(word) : word;
        if (end < line.size()) out += ' ';
        start = end + 1;
    }
    return out;
}

std::uintmax_t sizeOf(const std::string &path)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

bool among(long pid, const std::vector<long> &pids) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

} // namespace

std::string serverLinePattern(const std::string &line) { return patternOf(line); }

std::vector<std::string> serverLinePatterns()
{
    std::vector<std::string> names;
    for (const PatternRow &row : patternTable)
        if (*row.name) names.push_back(row.name);
    return names;
}

std::vector<long> serverLineClients(const std::string &line)
{
    std::vector<long> pids;
    forEachClient(line, [&](const NamedClient &c) {
        long pid = 0;
        if (std::from_chars(c.pid.data(), c.pid.data() + c.pid.size(), pid).ec == std::errc()) pids.push_back(pid);
    });
    return pids;
}

std::vector<long> kestsOwnClients(const Service &service)
{
    std::vector<long> ours = {static_cast<long>(getpid())};
    for (pid_t pid : service.daemons().pids) ours.push_back(pid);
    return ours;
}

bool fromOthers(const std::string &line, const std::vector<long> &ours)
{
    const std::vector<long> clients = serverLineClients(line);
    return !clients.empty() &&
           std::none_of(clients.begin(), clients.end(), [&](long pid) { return among(pid, ours); });
}

std::vector<std::string> serverLineExpressions()
{
    std::vector<std::string> all;
    for (const PatternRow &row : patternTable) all.push_back(row.expression);
    return all;
}

std::vector<ServerLine> serverLinesIn(const std::string &daemon, std::string_view text)
{
    std::vector<ServerLine> lines;
    const re2::StringPiece all(text.data(), text.size());
    for (std::size_t start = 0; (start = patterns().nextLine(all, start)) != std::string::npos;) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const re2::StringPiece line(text.data() + start, end - start);
        start = end + 1;
        const char *pattern = patternOfFound(line);
        if (*pattern)
            lines.push_back({daemon, pattern, hideSecrets(std::string(line.data(), std::min(line.size(), lineLimit)))});
    }
    return lines;
}

ServerLogWatch::ServerLogWatch(std::vector<Service::DaemonLog> logs)
{
    for (Service::DaemonLog &log : logs) {
        const std::uintmax_t offset = sizeOf(log.path);
        marks_.push_back({std::move(log), offset});
    }
}

std::vector<ServerLine> ServerLogWatch::newLines() const
{
    std::vector<ServerLine> lines;
    for (const Mark &m : marks_) {
        const std::uintmax_t size = sizeOf(m.log.path);
        // A log that shrank was begun anew (rotated): all of it is new.
        const std::uintmax_t from = size < m.offset ? 0 : m.offset;
        const std::uintmax_t gained = size - from;
        std::ifstream in(m.log.path, std::ios::binary);
        if (!in || gained == 0) continue;
        in.seekg(static_cast<std::streamoff>(from));
        std::string text(static_cast<std::size_t>(std::min(gained, readLimit)), '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        std::vector<ServerLine> kept = serverLinesIn(m.log.name, text);
        lines.insert(lines.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
        if (gained > readLimit)
            lines.push_back({m.log.name, "log cut",
                             "only the first " + std::to_string(readLimit >> 20) + " MiB of the " +
                                 std::to_string(gained) + " bytes it gained were read"});
    }
    return lines;
}

void judgeServerLines(CaseResult &r, bool strict)
{
    if (!strict || r.serverLines.empty() || !(r.verdict == Verdict::Pass || r.verdict == Verdict::Note)) return;
    std::string why = "the server logged " + std::to_string(r.serverLines.size()) +
                      (r.serverLines.size() == 1 ? " line" : " lines") + " while it ran:";
    for (std::size_t i = 0; i < r.serverLines.size(); ++i)
        why += std::string(i ? ";" : "") + " " + r.serverLines[i].daemon + " " + r.serverLines[i].pattern + ": " +
               oneLine(r.serverLines[i].line);
    r.reasons.push_back(why);
    r.note.clear();
    r.verdict = Verdict::Fail;
}

std::string caseFileName(const std::string &url)
{
    const std::string path = url.substr(0, url.find('?'));
    return path.substr(path.rfind('/') + 1);
}

AttributedLines attributeServerLines(const std::vector<ServerLine> &lines, const std::vector<CaseClues> &clues,
                                     const std::vector<long> &ours)
{
    AttributedLines out;
    out.cases.resize(clues.size());
    for (const ServerLine &l : lines) {
        std::size_t owner = clues.size();
        const std::vector<long> clients = serverLineClients(l.line);
        for (long pid : clients) {
            for (std::size_t i = 0; i < clues.size() && owner == clues.size(); ++i)
                if (among(pid, clues[i].pids)) owner = i;
            if (owner < clues.size()) break;
        }
        // A line of a client kest did not start is no case's, whatever file it names.
        const bool others = std::none_of(clients.begin(), clients.end(), [&](long pid) { return among(pid, ours); });
        if (owner == clues.size() && (clients.empty() || !others)) {
            std::size_t longest = 0;
            for (std::size_t i = 0; i < clues.size(); ++i)
                for (const std::string &file : clues[i].files)
                    if (file.size() > longest && l.line.find(file) != std::string::npos) {
                        longest = file.size();
                        owner = i;
                    }
        }
        (owner < clues.size() ? out.cases[owner] : out.target).push_back(l);
    }
    return out;
}

} // namespace kest
