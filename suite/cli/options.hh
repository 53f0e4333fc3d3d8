// kest's command line: the options, each written once with its help, and their parsing.
#pragma once

#include "report/report.hh"
#include "services/service.hh"
#include "cli/targets.hh"

#include <string>
#include <vector>

namespace kest {

struct Options {
    std::vector<TargetChoice> targets; // in the order given; none: the embedded server
    bool keep = false, list = false, listConfigs = false, trace = false;
    Format format = Format::Text; // of standard output
    std::vector<Format> formats;  // the formats asked for standard output, in order
    std::string junit;            // also write JUnit XML here
    std::string html;             // and an HTML report here
    std::string metrics;          // and the Prometheus metrics here
    std::string probes, only;
    std::string baseline; // an earlier --json report to compare with
    int timeoutSeconds = 60;
    int deadlineSeconds = 0;   // of the whole run; 0: none
    bool warnNotes = false;    // with --nagios, a note is a WARNING
    int jobs = 0;
    int rounds = 1;
    // Why a file the options name cannot be used (the targets file): an environment
    // error, said once the format is known, as a document in the formats that are ones.
    std::string inputError;
};

// kest's exit statuses.
constexpr int exitPassed = 0, exitFailed = 1, exitUsage = 2;

// Parses the command line into `o`. Returns false when kest is to end at once with
// `status`: after --help or --version (printed here), or a usage error (its one line
// printed here).
bool parseOptions(int argc, char **argv, Options &o, int &status);

// One line on standard error ("kest: what"), then the usage/environment status; as a
// monitoring check (--nagios anywhere on the command line), the UNKNOWN line on standard
// output and status 3.
int usageError(const std::string &what);

// The options as the manual page lists them (roff), from the table --help is made of.
std::string manPageOptions();

// Each option as a shell completion knows it: "--name" and whether it takes a value, and
// what kind of value ("NAMES", "FILE", "DIR", ...; "" for none).
struct OptionWord {
    std::string option, value;
};
std::vector<OptionWord> optionWords();

} // namespace kest
