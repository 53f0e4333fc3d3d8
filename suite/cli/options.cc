/*
 * Turns the command line into an Options value and, from the same rows, writes the help text, the
 * manual page's options and a plain word list. ownOptions and formatOption make the rows,
 * optionTable sorts them once and keeps them, and the functions at the end read that table.
 * parseOptions has getopt walk the arguments, runs each row's apply, then settles the output
 * format before it checks the options against each other, because one check needs the chosen
 * format. A refused value or a conflict does not end the parsing: it is kept in badUsage for the
 * caller to report, while the reason a targets file was refused goes to inputError.
 */
#include "cli/options.hh"

#include "run/server_log.hh"

#include "tools/remote.hh"
#include "report/report.hh"
#include "tools/text.hh"
#include "tools/url.hh"

#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <vector>

#ifndef KEST_VERSION
// Used when the build defines no version; --version prints it in front of the client library's
// own.
#define KEST_VERSION "0"
#endif

namespace kest {

namespace {

// One option: its place among the others, its name (after "--"), its value's name or
// nullptr, its help (lines after the first continue it), more to say in the manual page,
// what it does with its value ("" or why the value is refused), and which runs it goes
// with. The help, the manual
// page and the parser are all made from this table and the output formats' options, each
// at its place (see report/report.hh).
// Which runs an option goes with: both, the cases' only, or kest explore's only; Every:
// kest merge's too (how the report is written).
enum class Mode { Both, Cases, Explore, Every };

// One row feeds the parser, the help and the manual alike. The text fields are bare pointers, so
// what they point at must live as long as the static table.
struct OptionRow {
    // Sort key of the table, and unique in it: optionTable aborts when two rows share a place.
    int place;
    const char *name;
    // nullptr makes getopt treat the option as a plain flag, and apply then gets a null value.
    const char *value;
    // Written without a closing full stop, since manPageOptions adds one. Each line break in it
    // becomes an indented line in the help and a space in the manual.
    const char *help;
    // May be nullptr: the manual entry then ends after the help.
    const char *more;
    // Empty for --help and --version. parseOptions answers those two before it reaches the call,
    // as calling an empty std::function throws.
    std::function<std::string(Options &, const char *)> apply;
    // A row that names no mode goes with the cases and with kest explore, but kest merge refuses
    // it; only Every is let through there.
    Mode mode = Mode::Both;
};

// What the manual says of --strict-server, with the patterns of the server log's table.
const char *strictServerMore()
{
    // Static because the row keeps only a pointer to the characters: the string is built at the
    // first call and must outlast the table.
    static const std::string text =
        "When kest runs the service itself it reads what its daemons logged while the cases ran, and keeps the "
        "lines that tell of a fault (by the patterns " + joined(serverLinePatterns()) + "; a client's name never "
        "counts), each given to the case whose probe or file it names, else to the target. A case that passed "
        "while its server logged such lines shows as PASS (server: N errors); with this option it is a FAIL, with "
        "the lines as its reason.";
    return text.c_str();
}

// A whole number from `low` to `high` into `into`; false when the text is anything else.
bool number(const char *text, int low, int high, int &into)
{
    // strtol stops at the first character that is no digit, so "60s" leaves end at the "s" and is
    // refused. An empty text would read as 0 with nothing left over, hence the separate test. A
    // number too large for a long comes back as the largest or smallest long; where a long is
    // wider than an int, the range test then refuses it.
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < low || v > high) return false;
    // Written only once all tests passed, so a refused text leaves the caller's value as it was.
    // The cast loses nothing, as v lies between two ints.
    into = static_cast<int>(v);
    return true;
}

// Makes an apply that switches one bool on. It ignores the value, which is null for a flag, and
// nothing switches the bool off again, so repeating the option changes nothing.
auto flag(bool Options::*member)
{
    return [member](Options &o, const char *) { return (o.*member = true, std::string()); };
}

// Makes an apply that takes its value unchecked. When the option is given twice, the later value
// replaces the earlier one.
auto text(std::string Options::*member)
{
    return [member](Options &o, const char *v) { return (o.*member = v, std::string()); };
}

// Makes an apply for a whole number in a range. A refused value leaves the member untouched and
// returns the refusal as the reason. The lambda copies the pointer to that text, not the text, so
// it is meant for string literals.
auto count(int Options::*member, int low, int high, const char *refusal)
{
    return [=](Options &o, const char *v) { return number(v, low, high, o.*member) ? std::string() : refusal; };
}

// The names of a comma-separated list, empty ones too ("a,,b" holds three).
std::vector<std::string> names(const std::string &list)
{
    // Starts with one empty name and opens another at each comma, so there is always one name more
    // than there are commas: "" gives one empty name, and "a," gives "a" and "".
    std::vector<std::string> out(1);
    for (char c : list) {
        if (c == ',') out.emplace_back();
        else out.back().push_back(c);
    }
    return out;
}

// Why a comma-separated list given to `option` cannot be used, or "": it names nothing
// (`none` says so), or holds an empty name (a comma at an end, two in a row).
std::string listProblem(const std::string &option, const std::string &list, const std::string &none)
{
    // The test for a list of nothing but empty names comes first, so "" and "," get the option's
    // own message, while "a,,b" gets the one about single commas.
    const std::vector<std::string> all = names(list);
    if (std::all_of(all.begin(), all.end(), [](const std::string &n) { return n.empty(); })) return none;
    if (std::any_of(all.begin(), all.end(), [](const std::string &n) { return n.empty(); }))
        return option + " " + shownWord(list) + ": an empty name (separate the names with single commas)";
    return "";
}

// Adds the kinds named in a comma-separated list as targets; "" or why not.
std::string addKinds(Options &o, const std::string &list)
{
    // The known names joined for the messages, so that a refusal shows what could have been given.
    std::string known;
    for (const ServiceKind &k : serviceKinds()) known += (known.empty() ? "" : ", ") + k.name;
    if (std::string why = listProblem("--config", list, "--config takes configuration names (known: " + known + ")");
        !why.empty())
        return why;
    // Names are added as they are checked, so a list refused at its second name has already added
    // its first. The reason returned becomes a usage error, and the run does not start.
    for (const std::string &name : names(list)) {
        bool exists = false;
        for (const ServiceKind &k : serviceKinds()) exists = exists || k.name == name;
        if (!exists) return "no configuration named '" + shownWord(name) + "' (known: " + known + ")";
        // Looks at the targets of earlier options as well as those of this list: "--cluster
        // --matrix" is refused, since --matrix names cluster again.
        for (const TargetChoice &t : o.targets)
            if (t.name == name) return "the configuration " + name + " is named twice";
        // The configuration's name serves both as the target's name and as the kind of service to
        // start; there is no URL and no file.
        o.targets.push_back({name, ServiceChoice{name, std::nullopt, ""}});
    }
    return "";
}

// The operator's configuration file as a target, named after the file when the targets
// are named (nameTargets), apart from the configurations of kest's own.
std::string addConfigFile(Options &o, const std::string &path)
{
    // Added before the path is checked. An empty path returns a reason, which stops the run before
    // this target is used.
    o.targets.push_back({"", ServiceChoice{"", std::nullopt, path}});
    return path.empty() ? "--server-config takes the path of an xrootd configuration file" : "";
}

// Gives the names in the form addKinds takes, so --matrix goes through the same checks as
// --config. This relies on no configuration name holding a comma.
std::string allKinds()
{
    std::string all;
    for (const ServiceKind &k : serviceKinds()) all += (all.empty() ? "" : ",") + k.name;
    return all;
}

// The options of kest's own, at places ten apart: an output format's option takes a free
// place between two of them.
std::vector<OptionRow> ownOptions()
{
    // Rows may stand in any order here, as optionTable sorts them by place: 145 is written after
    // 148 and still shows between 144 and 146.
    return {
        {10, "cluster", nullptr, "run on an embedded cluster instead of a single server",
         "A manager (redirector) and two data servers, each an xrootd with its cmsd, on loopback in one private "
         "folder; each case then says which data server held its file. The same as --config cluster.",
         [](Options &o, const char *) { return addKinds(o, "cluster"); }},
        {20, "config", "NAMES",
         "run on servers of kest's own configured as these (comma-separated;\nsee --list-configs), side by side",
         "Each configuration is started on loopback in its own private folder and stopped and removed at the end; "
         "with more than one, the report is a matrix of cases and configurations.",
         [](Options &o, const char *v) { return addKinds(o, v); }},
        {30, "matrix", nullptr, "run on every configuration kest knows, side by side", nullptr,
         [](Options &o, const char *) { return addKinds(o, allKinds()); }},
        {40, "list-configs", nullptr, "list the configurations and exit", nullptr, flag(&Options::listConfigs)},
        {50, "server-config", "FILE",
         "run on an xrootd of kest's own started with your configuration\nfile, to try it before it is deployed",
         "kest's own lines for the port, the exported folder, the admin and pid paths, the log and the user the "
         "server runs as come after the file's and take precedence; a file that gives the role server also gets "
         "its cmsd, its manager on loopback. Managers, other roles, xrd.allow, continue, reports, monitoring and "
         "a protocol's own port are left out, and kest says which. A file xrootd refuses is one line with "
         "xrootd's own reason.",
         [](Options &o, const char *v) { return addConfigFile(o, v); }},
        {60, "targets", "FILE",
         "run on every target of FILE, one per line: \"NAME URL\" or \"URL\"",
         "Blank lines and lines that begin with # are skipped; the file must be a regular one of at most 1 MiB "
         "that names a target. With URLs given on the command line, all run.",
         [](Options &o, const char *v) {
             // The file is read even after an earlier one failed, but only the first reason is
             // kept. It goes to inputError and the row returns "", so it is not taken for a usage
             // error: parsing goes on, and main reports it as a failure before the run.
             if (std::string why = readTargetsFile(v, o.targets); o.inputError.empty()) o.inputError = why;
             return std::string();
         }},
        {70, "keep", nullptr, "keep the files the cases leave behind on the URL's service,\nand list them",
         "Only with a URL: the embedded server and its files are removed when kest ends.", flag(&Options::keep), Mode::Cases},
        {80, "timeout", "SEC",
         "time bound of each probe run and of each request kest makes\n(default 60); past it a probe is killed and "
         "reported as hung",
         "A service that stops answering ends the run, as a service fault, within about twice this bound. "
         "The probes' client library gives up on a request after half of it, but not before 5 s unless the "
         "bound is shorter (XRD_REQUESTTIMEOUT, XRD_STREAMTIMEOUT), unless you set those.",
         [](Options &o, const char *v) {
             // Set apart from the number, so that a bound the operator typed can be told from the
             // default even when both are the same. The range check is borrowed from count, whose
             // lambda is made and called at once.
             o.timeoutGiven = true;
             return count(&Options::timeoutSeconds, 1, 86400, "--timeout takes a number of seconds from 1 to 86400")(o, v);
         }},
        {90, "jobs", "N", "cases run in parallel, each on its own file (default: cores;\nwith --cluster, all cases at once)",
         nullptr, count(&Options::jobs, 1, 256, "--jobs takes a number from 1 to 256")},
        {100, "only", "NAMES", "run only these cases: comma-separated case or probe names", nullptr,
         [](Options &o, const char *v) {
             // Only the form of the list is checked here. Whether its names exist is a question
             // for main's checkOnly, since some cases are known only once the services are made.
             o.only = v;
             return listProblem("--only", v, "--only names no case: it takes case or probe names (see kest --list)");
         }, Mode::Cases},
        {110, "repeat", "N",
         "run the suite N times and fail each case whose outcome changed\nbetween rounds (a service that answers "
         "differently is a finding)",
         "Each round runs on new files; the reason names the rounds of each outcome.",
         count(&Options::rounds, 1, 10000, "--repeat takes a number of rounds from 1 to 10000"), Mode::Cases},
        {120, "list", nullptr, "list the cases and exit", nullptr, flag(&Options::list), Mode::Cases},
        {130, "probes", "DIR", "where the probe programs are (default: beside kest, or the\ninstalled libexec folder)",
         nullptr, text(&Options::probes)},
        {140, "trace", nullptr, "show every call each probe made into the POSIX layer",
         "With arguments, result and duration. A failed case always shows its calls.", flag(&Options::trace), Mode::Cases},
        {141, "ops", "N", "with explore: operations to run on each target", "Without --ops or --time, each target is "
         "explored for 20 s, or for 5 s when there are several (they run side by side).", [](Options &o, const char *v) {
             return count(&Options::ops, 1, 100000000, "--ops takes a number of operations from 1 to 100000000")(o, v);
         }, Mode::Explore},
        {142, "time", "SEC", "with explore: seconds to explore each target (shrinking a finding\ncomes on top)",
         nullptr, count(&Options::exploreSeconds, 1, 86400, "--time takes a number of seconds from 1 to 86400"), Mode::Explore},
        {143, "seed", "N", "with explore: the seed of the sequences (default: a random one,\nalways shown)",
         "The same seed and options on the same service give the same sequences.",
         [](Options &o, const char *v) {
             const std::string s = v;
             // At most 18 digits: every such number fits the seed's 64 bits.
             if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
                 return std::string("--seed takes a whole number from 0 to 999999999999999999");
             // Kept as text so that an empty seed means none was given; 0 is a seed like the
             // others and could not serve as that mark.
             o.seed = s;
             return std::string();
         }, Mode::Explore},
        {144, "replay", "FILE", "with explore: run the reproducer FILE once and say whether it\nstill fails",
         nullptr, text(&Options::replay), Mode::Explore},
        {146, "clients", "N",
         "with explore: N clients explore each target at once, each its own\nprocess and connection, one report",
         "Client K of N draws its own sequences from the seed and K, on files of its own; each kind found is one "
         "case, which names every client that met it. --ops and --time bound each client.",
         count(&Options::clients, 1, 64, "--clients takes a number of clients from 1 to 64"), Mode::Explore},
        {147, "client", "K/N",
         "with explore: be client K of N of one run (with --seed), as each\ntask of a batch job array is; kest merge "
         "joins their reports",
         "The N shares of one seed explore what N clients of --clients N would, each on the host it runs on; its "
         "--json report names the client and the host, and kest merge joins the reports of the shares into one "
         "target whose cases name the clients and hosts that met each kind.",
         [](Options &o, const char *v) {
             // "3/8" splits at the slash into 3 and 8. "9/8" fails because K is above N, and
             // "3/8/2" because its second part, "8/2", is not a whole number.
             const std::string s = v;
             const std::size_t slash = s.find('/');
             int k = 0, n = 0;
             if (slash == std::string::npos || !number(s.substr(0, slash).c_str(), 1, 100000, k) ||
                 !number(s.substr(slash + 1).c_str(), 1, 100000, n) || k > n)
                 return std::string("--client takes K/N, client K of N (1 <= K <= N <= 100000), as in --client 3/8");
             // Both are set only after both parts passed, so a refused value leaves no half share.
             // K starts at 1, so later checks can read a client above 0 as --client having been
             // given.
             o.client = k;
             o.clientOf = n;
             return std::string();
         }, Mode::Explore},
        {148, "faults", nullptr,
         "break the services kest started: kill, restart and pause their\ndaemons, fill their disk, roll a file back",
         "kest runs the fault cases after the others, each on the service alone; kest explore draws faults among "
         "the operations. After a fault a call may fail, but what the calls before it acknowledged must hold, or "
         "a call must fail; no call may block past its bound. While faults are made the client's own bounds are "
         "short (XRD_REQUESTTIMEOUT=10, XRD_STREAMTIMEOUT=10, XRD_TIMEOUTRESOLUTION=1, XRD_CONNECTIONWINDOW=2, "
         "XRD_CONNECTIONRETRY=2, XRD_STREAMERRORWINDOW=2) and a call may take 30 s. A service kest did not start "
         "is not broken: kest says "
         "so and runs the rest.",
         flag(&Options::faults)},
        {145, "reproducers", "DIR", "with explore: where each finding's reproducer is saved\n(default: the current folder)",
         nullptr, text(&Options::reproducers), Mode::Explore},
        {180, "warn-notes", nullptr, "with --nagios, a note or a known deviation is a WARNING", nullptr, flag(&Options::warnNotes),
         Mode::Every},
        {190, "deadline", "SEC",
         "stop the whole run after SEC seconds: the cases still running are\nstopped, the files removed; what ran is "
         "reported",
         "For a check that must end within its monitoring system's own limit: it then ends CRITICAL (UNKNOWN when "
         "no case ran) with a line that says the deadline was reached.",
         count(&Options::deadlineSeconds, 1, 86400, "--deadline takes a number of seconds from 1 to 86400")},
        {210, "baseline", "FILE",
         "compare with an earlier --json report: mark the cells that moved,\nand exit 1 only when one did",
         "A cell that moved either way (a failure that passes now counts too), and a case or target the baseline "
         "does not have, is marked as moved; the others show as they are. The report must come from this version "
         "of kest.",
         text(&Options::baseline)},
        {211, "profile", "FILE",
         "what is known of your service: cases (and kinds of finding of\nexplore) it fails on purpose, each with "
         "its reason",
         "A line names a case or kind (TARGET/NAME for one target of several), what it comes to (FAIL and exactly "
         "what fails: status N, signal N, hung, stderr \"TEXT\", file unchanged, file missing, file size N, or "
         "refused; or found, for a kind of finding, with what it saw: error \"TEXT\", line \"TEXT\", gone, stale or "
         "held) and why. Its entries come on top of the profiles kest ships for its own configurations, and "
         "replace theirs for the same case. A case that fails exactly as expected is XFAIL (a known deviation, "
         "exit status 0); one expected to fail that passed is XPASS (the profile is out of date, exit status 1). "
         "A URL whose service answers as xrootd is judged by what kest knows of xrootd too; --profile none leaves "
         "that out (and names no file of the operator's).",
         text(&Options::profile)},
        {212, "strict", nullptr, "count known deviations (XFAIL) as failures",
         "They show as FAIL, with the profile's reason beside them.", flag(&Options::strict)},
        {213, "strict-server", nullptr, "fail a case that passed while its server logged errors", strictServerMore(),
         flag(&Options::strictServer)},
        {240, "help", nullptr, "this text", nullptr, nullptr},
        {250, "version", nullptr, "the version, and that of the XRootD client it runs with", nullptr, nullptr},
    };
}

// The option of an output format: a flag for standard output, or the path of a file.
OptionRow formatOption(const OutputFormat &f)
{
    // A copy for the lambda to own. The row itself still points into the format's own strings, so
    // the list of formats must outlive the table.
    const std::string name = f.name;
    // A flag only notes the format's name. Several may be noted here; chooseFormat refuses more
    // than one after all options are read.
    if (f.destination == Destination::StandardOutput)
        return {f.place, f.name.c_str(), nullptr, f.help, f.more,
                [name](Options &o, const char *) { return (o.formats.push_back(name), std::string()); }, Mode::Every};
    // Stores the path under the format's name, so a second file for the same format replaces the
    // first. A path of "-" is stored like the others and gets its meaning in chooseFormat.
    return {f.place, f.name.c_str(), "FILE", f.help, f.more,
            [name](Options &o, const char *v) { return (o.files[name] = v, std::string()); }, Mode::Every};
}

// Built at the first call and not changed afterwards. Callers keep pointers to its rows and index
// it by position, so its order must hold for the whole process.
const std::vector<OptionRow> &optionTable()
{
    static const std::vector<OptionRow> table = [] {
        std::vector<OptionRow> rows = ownOptions();
        // A format without a help text gets no option, and so cannot be asked for on the command
        // line.
        for (const OutputFormat &f : outputFormats())
            if (f.help) rows.push_back(formatOption(f));
        std::sort(rows.begin(), rows.end(), [](const OptionRow &a, const OptionRow &b) { return a.place < b.place; });
        // After the sort two rows at one place stand next to each other, so comparing neighbours
        // finds every clash.
        for (std::size_t i = 1; i < rows.size(); ++i)
            if (rows[i].place == rows[i - 1].place) {
                std::cerr << "kest: the options --" << rows[i - 1].name << " and --" << rows[i].name
                          << " are at one place (" << rows[i].place << ")\n";
                // A clash is a mistake in the tables, not in what the user typed, so it ends the
                // program instead of becoming a usage error.
                std::abort();
            }
        return rows;
    }();
    return table;
}

// The text around the option list is written by hand, unlike the list itself: an option renamed in
// the table must be renamed here and in the examples below too.
const char *helpHead =
    "usage: kest [OPTIONS] [URL...]\n"
    "       kest explore [OPTIONS] [URL...]\n"
    "       kest merge [FORMAT OPTIONS] REPORT...\n"
    "\n"
    "Runs the kest probes against an XRootD storage service and reports whether it does\n"
    "what POSIX promises: short reads, reverse reads, overwrite, append at end, shrink,\n"
    "extend, cut and rewrite, and a writer that dies with its file open.\n"
    "\n"
    "Without URL, kest starts an xrootd server of its own on a free loopback port in a\n"
    "private temporary folder, and stops it and removes the folder when done. With URL,\n"
    "a directory you may write to on an existing service (root://host:port//dir/), each\n"
    "case uses its own uniquely named file below it and removes it afterwards.\n"
    "\n"
    "With --cluster, kest starts a cluster of its own instead: a manager (redirector) and\n"
    "two data servers, each an xrootd with its cmsd, and runs the suite through the\n"
    "manager; each case then says which data server held its file. With --config or\n"
    "--matrix, it runs the suite on servers configured as operators deploy them (a proxy,\n"
    "a cache, TLS, HTTP, ...) side by side, and reports a matrix of cases and\n"
    "configurations.\n"
    "\n"
    "kest explore runs random sequences of operations instead, on new files and on files\n"
    "earlier sequences left, checks every result against a model of the file, and shrinks\n"
    "each kind of difference it finds to the shortest sequence that still shows it, saved\n"
    "to replay with --replay.\n"
    "\n"
    "kest merge joins the --json reports of earlier runs (on other hosts, at other times)\n"
    "into one report, in any format: each report's targets become targets of the whole.\n"
    "\n";

// The statuses for signals follow from main returning 128 plus the signal's number: SIGHUP is 1
// and gives 129, SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143. A change to the exit
// statuses must be made here as well.
const char *helpTail =
    "\n"
    "Exit status: 0 every case passed (notes allowed), 1 a case failed, 2 usage or\n"
    "environment error (unusable URL, service unreachable, server that cannot start,\n"
    "probes not found, report not written); 129, 130, 131, 143 stopped by SIGHUP, SIGINT,\n"
    "SIGQUIT or SIGTERM, 128 + the signal by SIGUSR1, SIGUSR2, SIGALRM or SIGXCPU\n"
    "(servers, folders, keys and the cases' files are still cleaned up).\n"
    "The client library's XRD_* timeouts are bounded for the probes unless you set them.\n"
    "\n"
    "Examples:\n"
    "  kest                                     the whole suite on an embedded server\n"
    "  kest --cluster                           the same through an embedded cluster\n"
    "  kest --matrix                            every configuration, side by side\n"
    "  kest --config plain,proxy,xcache         three of them\n"
    "  kest --targets sites.txt --json > today.json\n"
    "  kest --targets sites.txt --baseline today.json   what moved since\n"
    "  kest root://data01.example.org:1094//scratch/kest/\n"
    "  kest --only kestpatch,kesttail --trace   two probes' cases, with their calls\n"
    "  prove --exec 'kest --tap' root://redirector:1094//tmp/\n"
    "  kest --nagios --deadline 50 root://data01.example.org:1094//scratch/kest/\n"
    "  kest --json --jobs 1 > results.json\n"
    "  kest explore --matrix                    random sequences on every configuration\n"
    "  kest explore --seed 7 --ops 2000 root://data01.example.org:1094//scratch/kest/\n"
    "  kest explore --replay plain-fstat-after-ftruncate.kest\n"
    "  kest merge --html all.html node1.json node2.json\n";

// Lays the options out in two columns, with the help starting at column 19: two spaces, then 17
// characters for the option and its value.
std::string helpText()
{
    std::string out = std::string(helpHead) + "Options:\n";
    for (const OptionRow &row : optionTable()) {
        // "--jobs N" has 8 characters and is padded to 17. "--server-config FILE" has 20, so its
        // help starts on the next line. One of exactly 17 also moves its help down, as no space
        // would be left between the two.
        std::string head = std::string("--") + row.name + (row.value ? std::string(" ") + row.value : "");
        std::string help = row.help;
        // Indents each further line of the help under the first. The search goes on just behind
        // the line break it found, so each break is handled once.
        for (std::size_t nl = help.find('\n'); nl != std::string::npos; nl = help.find('\n', nl + 1))
            help.insert(nl + 1, std::string(19, ' '));
        // A long option and its value take a line of their own.
        out += "  " + (head.size() < 17 ? padRight(head, 17) : head + "\n" + std::string(19, ' ')) + help + "\n";
    }
    return out + helpTail;
}

// The options that ask for a format on standard output, as a usage line names them:
// "--tap, --json, --nagios and --junit -".
std::string standardOutputOptions()
{
    std::vector<std::string> options;
    // Formats that can only go to a file are left out, as they never compete for standard output.
    // One that can go to either is shown with " -", the value that sends it there.
    for (const OutputFormat &f : outputFormats())
        if (f.help && f.destination != Destination::File)
            options.push_back("--" + f.name + (f.destination == Destination::StandardOutput ? "" : " -"));
    std::string out;
    // A comma goes before each option but the first and the last, and "and" before the last: three
    // options come out as "a, b and c", a single one as it is.
    for (std::size_t i = 0; i < options.size(); ++i)
        out += (i == 0 ? "" : i + 1 == options.size() ? " and " : ", ") + options[i];
    return out;
}

// Whether the options `given` (in their order) go with the run asked for: "" or why not.
std::string modeConflicts(const Options &o, const std::vector<const OptionRow *> &given)
{
    // The options are checked in the order given, so the first misplaced one is the one named.
    for (const OptionRow *row : given) {
        if (o.merge && row->mode != Mode::Every) return "--" + std::string(row->name) + " does not go with kest merge";
        // A merge reads neither cases nor sequences, so the two explore tests below do not concern
        // it.
        if (o.merge) continue;
        if (row->mode == Mode::Explore && !o.explore) return "--" + std::string(row->name) + " goes with kest explore";
        if (row->mode == Mode::Cases && o.explore) return "--" + std::string(row->name) + " does not go with kest explore";
    }
    // A number above 0 counts as given, since these options accept nothing below 1. The seed is
    // tested as text, because --seed 0 is a seed too.
    if (!o.replay.empty() && (o.ops > 0 || o.exploreSeconds > 0 || !o.seed.empty() || o.client > 0 || o.clients > 0))
        return "--replay runs one saved sequence: --ops, --time, --seed, --client and --clients do not go with it";
    // --clients 1 is let through, as one client has the service to itself. A share is refused even
    // as 1/1.
    if (o.faults && (o.client > 0 || o.clients > 1))
        return "--faults breaks the service that every client uses: it goes with one client, not --client or --clients";
    // Holds for --clients 1 too: a share and a number of clients are refused together whatever the
    // number.
    if (o.client > 0 && o.clients > 0)
        return "--client and --clients exclude each other: a share is one client (run a share per task instead)";
    // Without the option the seed is random, so each share would draw from a different one and
    // they would not make up one run.
    if (o.client > 0 && o.seed.empty())
        return "--client needs --seed: every share of a run explores from the same seed";
    return "";
}

// The format of standard output, once all options are read: "" or why there is none but
// the text report.
std::string chooseFormat(Options &o)
{
    // A format sent to "-" joins those asked for by a flag, so that "--junit -" beside "--tap"
    // counts as two formats for one output.
    for (const OutputFormat &f : outputFormats())
        if (auto path = o.files.find(f.name);
            f.destination == Destination::FileOrStandardOutput && path != o.files.end() && path->second == "-") {
            o.formats.push_back(f.name);
            // Without this the "-" would stay among the report files, and main would ask for a
            // file of that name as well. The iterator is not used after the erase; the next format
            // looks up its own.
            o.files.erase(path);
        }
    // Returns before o.format is set, so this refusal is itself reported in the default format.
    if (o.formats.size() > 1) return standardOutputOptions() + " exclude each other: standard output takes one";
    // With no format asked for, o.format keeps the value it started with.
    if (!o.formats.empty()) o.format = o.formats.front();
    return "";
}

// Checks that hold between options once all are read and the format is chosen; "" or why
// not.
std::string conflicts(Options &o, const std::vector<const OptionRow *> &given)
{
    // Reads the chosen format, which is why chooseFormat has to run first.
    if (o.warnNotes && o.format != "nagios") return "--warn-notes goes with --nagios";
    if (std::string why = modeConflicts(o, given); !why.empty()) return why;
    // Returns no conflict, so that main reports the targets file's own reason and not one that
    // follows from an incomplete list of targets.
    if (!o.inputError.empty()) return ""; // the targets are not all known
    // Starts false for an empty list, because a run without targets uses a server of kest's own. A
    // single target without a URL among several is enough to refuse --keep.
    bool allUrls = !o.targets.empty();
    for (const TargetChoice &t : o.targets) allUrls = allUrls && t.service.url;
    if (o.keep && !allUrls)
        return "--keep keeps the files on a service you name by URL; the embedded servers and their files are "
               "removed when kest ends";
    // This changes the targets as well as checking them, so it comes last, after the other
    // conflicts are ruled out.
    return nameTargets(o.targets);
}

// Text for the manual page: backslashes kept, no line taken for a request.
std::string roff(const std::string &text)
{
    // Goes character by character into a new string, so the backslashes it adds are not escaped
    // again.
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else if (c == '\n') out += ' ';
        else out += c;
        // A full stop or an apostrophe at the start of a line would make roff read the line as a
        // request. The zero-width "\&" goes in front of it: ".x" becomes "\&.x" and prints as
        // ".x".
        if ((c == '.' || c == '\'') && (out.size() == 1 || out[out.size() - 2] == '\n')) out.insert(out.size() - 1, "\\&");
    }
    return out;
}

} // namespace

// Gives only the option entries, in the order of the help, as roff source; the rest of the page is
// not made here.
std::string manPageOptions()
{
    std::string out;
    for (const OptionRow &row : optionTable()) {
        out += ".TP\n";
        // .BI sets its arguments in bold and italic by turns. The quotes keep the space in front
        // of the value as part of the second one: --jobs gives .BI \-\-jobs " N".
        out += row.value ? ".BI " + roff(std::string("--") + row.name) + " \" " + roff(row.value) + "\"\n"
                          : ".B " + roff(std::string("--") + row.name) + "\n";
        std::string help = roff(row.help);
        // The help gets its full stop here, while the longer text brings its own.
        out += help + (row.more ? ". " + roff(row.more) : ".") + "\n";
    }
    return out;
}

// The options as plain words, in the order of the help. An empty value name marks an option that
// takes no value.
std::vector<OptionWord> optionWords()
{
    std::vector<OptionWord> words;
    for (const OptionRow &row : optionTable()) words.push_back({std::string("--") + row.name, row.value ? row.value : ""});
    return words;
}

// Returns false only when --help or --version was answered, with the exit status in status. It
// returns true even after an error, so the caller must look at badUsage and inputError before it
// uses the rest of the Options.
bool parseOptions(int argc, char **argv, Options &o, int &status)
{
    // A check's option anywhere before "--" makes every error the check's UNKNOWN state.
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i)
        for (const OutputFormat &f : outputFormats())
            o.checkMode = o.checkMode || (f.check && argv[i] == "--" + f.name);
    // A usage error is kept, the first only, and the options after it are still read, so
    // that the report asked for says why, wherever its option stands.
    const auto usage = [&o](const std::string &what) {
        // Later errors are dropped, as they may only follow from the first.
        if (o.badUsage.empty()) o.badUsage = what;
    };
    const auto &table = optionTable();
    // Each option's code is 1000 plus its index in the table, above every character code, so it
    // cannot be taken for 'h', ':' or the 1 that marks a plain argument. Code 1003 is the row at
    // index 3.
    std::vector<option> longOptions;
    for (std::size_t i = 0; i < table.size(); ++i)
        longOptions.push_back({table[i].name, table[i].value ? required_argument : no_argument, nullptr,
                               static_cast<int>(1000 + i)});
    // getopt_long takes no length and stops at this all-zero entry.
    longOptions.push_back({nullptr, 0, nullptr, 0});
    // "kest explore ...": the same options, for exploring instead of the cases.
    std::vector<char *> args(argv, argv + argc);
    // Only the first argument can choose explore or merge; the same word further on is taken for a
    // target.
    if (argc > 1 && (std::string(argv[1]) == "explore" || std::string(argv[1]) == "merge")) {
        (std::string(argv[1]) == "explore" ? o.explore : o.merge) = true;
        // The word is removed from a copy of the arguments, or getopt would hand it over as a
        // target. From here argv points into that copy, which has to live until the parsing ends.
        args.erase(args.begin() + 1);
        argc = static_cast<int>(args.size());
        argv = args.data();
    }
    // Keeps getopt from printing messages of its own, so that an error appears once, in the report
    // asked for.
    opterr = 0;
    // The rows in the order typed, for the check of which options go with which run. They point
    // into the table.
    std::vector<const OptionRow *> given;
    // Options may come anywhere: "-" has getopt hand over each URL where it stands (as 1),
    // so the targets keep the order given, whatever POSIXLY_CORRECT says; "--" still
    // ends the options.
    for (int opt; (opt = getopt_long(argc, argv, "-:h", longOptions.data(), nullptr)) != -1;) {
        if (opt == 1) {
            // The name stays empty until nameTargets runs. With kest merge the word is a report's
            // path and is moved to o.reports below.
            o.targets.push_back({"", ServiceChoice{"", std::string(optarg), ""}});
            continue;
        }
        if (opt == ':') {
            // optopt holds the code of the option whose value is absent. The one short option
            // takes no value, so this is a long option's code and the subtraction finds its row.
            usage(std::string("--") + table.at(optopt - 1000).name + " needs a value (see kest --help)");
            continue;
        }
        const OptionRow *row = opt >= 1000 ? &table[opt - 1000] : nullptr;
        const std::string name = row ? row->name : "";
        if (opt == 'h' || name == "help" || name == "version") {
            if (!o.badUsage.empty()) continue; // the usage error before it is what kest says
            // Answers at once: the options after it are not read, and the conflicts between those
            // before it are not checked.
            std::cout << (name == "version" ? std::string("kest ") + KEST_VERSION + " (XRootD client " + clientVersion() + ")\n"
                                            : helpText());
            status = exitPassed;
            return false;
        }
        if (!row) {
            usage("unknown option " + shownWord(optind > 0 ? argv[optind - 1] : "") + " (see kest --help)");
            continue;
        }
        given.push_back(row);
        // optarg is null for an option without a value, so only the apply of a row that names a
        // value may read it.
        if (std::string why = row->apply(o, optarg); !why.empty()) usage(why);
    }
    while (optind < argc) o.targets.push_back({"", ServiceChoice{"", std::string(argv[optind++]), ""}});
    if (o.merge) { // what it is given are reports, not targets
        // An option such as --config adds a target without a URL, which becomes an empty path
        // here. It is not read as a report, since modeConflicts refuses such an option for a
        // merge.
        for (const TargetChoice &t : o.targets) o.reports.push_back(t.service.url.value_or(""));
        // Emptied so that the naming of targets below does not take the reports' paths for
        // services.
        o.targets.clear();
        if (o.reports.empty()) usage("kest merge needs the --json reports to merge: kest merge REPORT...");
    }
    // Runs even after a usage error, because the report that tells of the error is written in the
    // format chosen here.
    if (std::string why = chooseFormat(o); !why.empty()) usage(why);
    // Checked only when each option was fine by itself, as a refused value would lead to conflicts
    // that are not the user's real mistake.
    if (o.badUsage.empty()) o.badUsage = conflicts(o, given);
    else if (o.inputError.empty()) (void)nameTargets(o.targets); // for the reports that name each target
    status = exitPassed;
    return true;
}

} // namespace kest
