// kest's command line: the options, each written once with its help, and their parsing.
#pragma once

#include "report/exit_status.hh"
#include "services/service.hh"
#include "cli/targets.hh"

#include <map>
#include <string>
#include <vector>

namespace kest {

// --profile none: no profile of the operator's, and what kest knows of xrootd is not
// assumed of a URL that answers as xrootd.
inline constexpr const char *noProfile = "none";

struct Options {
    std::vector<TargetChoice> targets; // in the order given; none: the embedded server
    bool keep = false, list = false, listConfigs = false, trace = false;
    std::string format = "text";        // of standard output (see report/report.hh)
    std::vector<std::string> formats;   // the formats asked for standard output, in order
    std::map<std::string, std::string> files; // also write these formats to these files
    std::string probes, only;
    std::string baseline; // an earlier --json report to compare with
    std::string profile;  // the operator's own profile, on top of what kest ships; noProfile: none
    bool strict = false;  // a known deviation counts as a failure
    bool strictServer = false; // a case that passed while its server logged errors fails
    int timeoutSeconds = 60;
    int deadlineSeconds = 0;   // of the whole run; 0: none
    bool warnNotes = false;    // with --nagios, a note or a known deviation is a WARNING
    bool checkMode = false;    // a check is asked for: errors are its UNKNOWN line
    int jobs = 0;
    int rounds = 1;
    // kest explore: random sequences of operations instead of the cases.
    bool explore = false;
    int ops = 0;            // operations on each target; 0: no bound
    int exploreSeconds = 0; // time to explore each target; 0: no bound
    std::string seed;       // "" draws one
    std::string replay;     // a reproducer to run instead
    std::string reproducers = "."; // where the reproducers are saved
    int client = 0, clientOf = 0;  // --client K/N: this run is share K of N; 0: not a share
    int clients = 0;               // --clients N: N clients on this host at once; 0: one
    bool faults = false;           // --faults: break the services kest started
    // kest merge: earlier --json reports joined into one report.
    bool merge = false;
    std::vector<std::string> reports;
    bool timeoutGiven = false;
    // Why a file the options name cannot be used (the targets file): an environment
    // error, said once the format is known, as a document in the formats that are ones.
    std::string inputError;
    // Why the command line cannot be used (the first usage error): said once the format
    // is known, as a document in the formats that are ones, with the usage status.
    std::string badUsage;
};

// Parses the command line into `o`. Returns false when kest is to end at once with
// `status`: after --help or --version (printed here). A usage error is left in
// o.badUsage, with every option after it still read, for the reports to say.
bool parseOptions(int argc, char **argv, Options &o, int &status);

// The options as the manual page lists them (roff), from the table --help is made of.
std::string manPageOptions();

// Each option as a shell completion knows it: "--name" and whether it takes a value, and
// what kind of value ("NAMES", "FILE", "DIR", ...; "" for none).
struct OptionWord {
    std::string option, value;
};
std::vector<OptionWord> optionWords();

} // namespace kest
