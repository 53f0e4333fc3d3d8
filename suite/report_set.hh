// The reports of a run: standard output in the chosen format (with its live lines while
// the cases run) and, when asked, a JUnit file. Each pairs a writer with an output, both
// opened before the run; the service's notes and the problems met go to standard error.
#pragma once

#include "report.hh"
#include "report_output.hh"
#include "runner.hh"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kest {

class ReportSet : public RunListener {
public:
    // Opens the outputs; throws std::runtime_error when a file cannot be written.
    ReportSet(Format format, bool showTraces, const std::string &junitPath);

    void serviceNote(const std::string &line) override;
    void roundStarted(int round, int rounds) override;
    void caseEnded(const CaseResult &result) override;
    void problem(const std::string &line) override;

    // Writes every report of the run. Returns the exit status: 0 passed, 1 a case failed,
    // or 2, with one line, when a report could not be written whole.
    int finish(const TargetResult &run);

    // The run could not happen (`why`, on `service`): the formats that are documents say
    // so in one, standard error in one line. Returns the usage/environment status.
    int failed(const std::string &why, const std::string &service);

private:
    struct Report {
        std::unique_ptr<ReportWriter> writer;
        std::unique_ptr<ReportOutput> output;
    };
    int finishAll(int status);
    void toStandardError(const std::string &line);

    std::vector<Report> reports_; // the first is standard output
    std::mutex mutex_;
};

} // namespace kest
