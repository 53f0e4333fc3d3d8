// What kest prints about a run: the formats it knows, each one file that registers
// itself (see OutputFormat below), and the writer of each. A writer gives the lines shown
// while the cases run (where its format has them) and then the document for the whole
// run.
#pragma once

#include "cases/result.hh"
#include "tools/registry.hh"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kest {

// Every format reports a run of one target as a document of that target alone; a run of
// several (a matrix of configurations or endpoints) as the same kind of document with one
// part per target. `target` is "" when there is one.
class ReportWriter {
public:
    virtual ~ReportWriter() = default;
    // Shown while the run goes on: a round begins (of several), a case has ended, a
    // target (of several) is done.
    virtual std::string roundStarted(const std::string & /*target*/, int /*round*/, int /*rounds*/) const
    {
        return "";
    }
    virtual std::string caseEnded(const std::string & /*target*/, const CaseResult & /*result*/) const { return ""; }
    virtual std::string targetEnded(const TargetResult & /*result*/) const { return ""; }
    // The report of the whole run: one target's, or several's.
    virtual std::string document(const std::vector<TargetResult> &run) const = 0;
    // The report of a run that could not happen (`why`, on `service`): for the formats
    // that tools read, a document that says so; "" for the text report, whose reader has
    // the line on standard error.
    virtual std::string failedRun(const std::string & /*why*/, const std::string & /*service*/) const { return ""; }
};

// What a writer is told besides the run.
struct WriterSettings {
    bool showTraces = false; // the formats that can show every call of every case do
    bool checkMode = false;  // the command line asks for a monitoring check: an error is its UNKNOWN line
    bool warnNotes = false;  // as a monitoring check, a note or a known deviation is a WARNING
    // The names the options give the run's targets (a target alone has one too), for the
    // formats that name each target even when it is alone.
    std::vector<std::string> targets;
};

// Where a format goes, as its option asks for it.
enum class Destination {
    StandardOutput,       // a flag: printed instead of the text report
    File,                 // the option's FILE
    FileOrStandardOutput, // the option's FILE; "-" prints it instead of the text report
};

// An output format. Each format's file registers it with a static object:
//
//     const RegisterFormat registered({"json", 160, Destination::StandardOutput, "help", nullptr, false, make});
//
// and its option, --help, the manual page, the bash completion and the report files
// come from that.
struct OutputFormat {
    std::string name; // "json"; also its option (--json); "text", the default, has none
    // Where its option comes among kest's options (--help, the manual page): see the
    // places in cli/options.cc.
    int place;
    Destination destination;
    // The option's help (lines after the first continue it) and more to say in the manual
    // page, or nullptr; a format without help has no option.
    const char *help, *more;
    // A monitoring check: the state of the run is the exit status, and an error is the
    // check's UNKNOWN line (see nagios.hh).
    bool check;
    std::function<std::unique_ptr<ReportWriter>(const WriterSettings &)> make;
};
using RegisterFormat = Registration<OutputFormat>;

// Every format, by place.
const std::vector<OutputFormat> &outputFormats();

// The format of that name; throws std::logic_error for one that does not exist.
const OutputFormat &outputFormat(const std::string &name);

// The writer of the format of that name.
std::unique_ptr<ReportWriter> makeWriter(const std::string &format, const WriterSettings &settings = {});

} // namespace kest
