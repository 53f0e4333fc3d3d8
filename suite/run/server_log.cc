#include "run/server_log.hh"

#include "redact.hh"
#include "tools/text.hh"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <system_error>

namespace kest {

namespace {

// The lines of a daemon's log that tell of something gone wrong, one row a pattern: its
// name in the reports, and an ECMAScript regular expression searched in the line, case
// ignored. The first row that matches decides; a line no row matches is routine and
// dropped, and so is one whose first match is a row without a name: what a healthy run
// of every configuration makes xrootd and cmsd 5.5 print here, although it reads like
// an error. Logins, opens, closes and "disc 0:00:00" after a client leaves match no row.
struct PatternRow {
    const char *name; // "" for a routine line that looks like an error
    const char *expression;
};
const PatternRow patternTable[] = {
    // A request refused or failed, with its reason, which the client is given as its
    // answer: "ofs_open: root.4242:23@localhost Unable to open /f; no such file or directory".
    {"", R"(\bofs_\w+: \S+ Unable to \w+ )"},
    // An open beside a writer (or for writing beside a reader) refused: the client is told.
    {"", R"(XrootdXeq: (Output|Input) file .* open denied\.$)"},
    // A TLS client's goodbye, and one that went without it (a killed writer).
    {"", R"(XrdTLS: \S+ TLS error rc=0 ec=6 \(zero_return\))"},
    {"", R"(XrdTLS: \S+ TLS error rc=0 ec=1 \(error_ssl\) errno=0\.$|XrdTLS: \S+ .*unexpected eof while reading)"},
    // A link its client closed, closed again as the server ends it (a TLS link, or one
    // refused at login), whose descriptor is gone by then.
    {"", R"(XrdLink: Unable to close \S+; bad file descriptor$)"},
    {"", R"(XrdPoll: Unable to exclude fd -1 during sever \(\d+\) event; link \S+; no such file or directory$)"},
    // The HTTP door's client hangs up once answered; its clients are "unknown.N".
    {"", R"(\bunknown\.\d+:\d+@\S+ disc \d+:\d\d:\d\d \(send failure\))"},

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

constexpr std::size_t lineLimit = 4096;

struct Pattern {
    std::string name;
    std::regex expression;
};

const std::vector<Pattern> &patterns()
{
    static const std::vector<Pattern> compiled = [] {
        std::vector<Pattern> all;
        for (const PatternRow &row : patternTable)
            all.push_back({row.name, std::regex(row.expression, std::regex::ECMAScript | std::regex::icase)});
        return all;
    }();
    return compiled;
}

// The line with every word that is or holds a URL or a query (a path with its opaque
// part, where tokens travel) shown with its secrets hidden. Other words stay as they
// are: a client's name ("root.4242:7@localhost") reads as a user and a password.
std::string hideSecrets(const std::string &line)
{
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

// The client names in a line: the PID of each "user.PID:N@host".
std::vector<long> clientPids(const std::string &line)
{
    static const std::regex client(R"(([^\s.:@/]+)\.(\d+):\d+@)");
    std::vector<long> pids;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), client); it != std::sregex_iterator(); ++it) {
        try {
            pids.push_back(std::stol((*it)[2].str()));
        } catch (const std::exception &) { // too long to be a process id
        }
    }
    return pids;
}

} // namespace

std::string serverLinePattern(const std::string &line)
{
    for (const Pattern &p : patterns())
        if (std::regex_search(line, p.expression)) return p.name; // "" for a routine row
    return "";
}

std::vector<std::string> serverLinePatterns()
{
    std::vector<std::string> names;
    for (const PatternRow &row : patternTable)
        if (*row.name) names.push_back(row.name);
    return names;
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
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = std::min(text.find('\n', start), text.size());
            // A line is matched and kept up to a length that no routine line reaches: the
            // regular expressions' matching grows the stack with the text it is given.
            const std::string line = text.substr(start, std::min<std::size_t>(end - start, lineLimit));
            start = end + 1;
            const std::string pattern = serverLinePattern(line);
            if (!pattern.empty()) lines.push_back({m.log.name, pattern, hideSecrets(line)});
        }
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

AttributedLines attributeServerLines(const std::vector<ServerLine> &lines, const std::vector<CaseClues> &clues)
{
    AttributedLines out;
    out.cases.resize(clues.size());
    for (const ServerLine &l : lines) {
        std::size_t owner = clues.size();
        for (long pid : clientPids(l.line)) {
            for (std::size_t i = 0; i < clues.size() && owner == clues.size(); ++i)
                if (std::find(clues[i].pids.begin(), clues[i].pids.end(), pid) != clues[i].pids.end()) owner = i;
            if (owner < clues.size()) break;
        }
        if (owner == clues.size()) {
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
