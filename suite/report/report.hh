// What kest prints about a run: the formats it knows, and the one place that picks the
// writer of each. A writer gives the lines shown while the cases run (where its format
// has them) and then the document for the whole run.
#pragma once

#include "cases/result.hh"

#include <memory>
#include <string>
#include <vector>

namespace kest {

enum class Format {
    Text,  // for the operator's terminal: live lines, a table, the failures, the total
    Tap,   // TAP version 13, for prove
    Json,  // one JSON document, for scripts
    Junit, // JUnit XML, for CI systems
    Nagios, // one status line, for monitoring systems (notes are OK)
    NagiosWarnNotes, // the same, where a note is a WARNING
    Html,  // one self-contained page, for people
    Metrics, // the Prometheus text format, for monitoring systems that scrape
};

// Every format reports a run of one target as it always has; a run of several (a
// matrix of configurations or endpoints) as the same kind of document with one part per
// target. `target` is "" when there is one.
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

// The writer of a format; with showTraces, the formats that can show every call of
// every case do. `targets` are the names the options give the run's targets (a target
// alone has one too), for the formats that name each target even when it is alone.
std::unique_ptr<ReportWriter> makeWriter(Format format, bool showTraces, const std::vector<std::string> &targets = {});

} // namespace kest
