// The reports of a run: standard output in the chosen format (with its live lines while
// the cases run) and, when asked, the report files (JUnit, HTML, metrics). Each pairs a
// writer with an output, both opened before the run; the services' notes and the
// problems met go to standard error.
#pragma once

#include "report/report.hh"
#include "report/report_output.hh"
#include "report/run_listener.hh"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kest {

class ReportSet : public RunListener {
public:
    // Opens the outputs: standard output in `format`, and each file of `files` (format,
    // path) in its format, the files' writers without the traces; throws
    // std::runtime_error when a file cannot be written.
    ReportSet(const std::string &format, const WriterSettings &settings,
              const std::vector<std::pair<std::string, std::string>> &files);

    // Whether standard output is a monitoring check's status.
    bool check() const { return check_; }

    void serviceNote(const std::string &target, const std::string &line) override;
    void roundStarted(const std::string &target, int round, int rounds) override;
    void caseEnded(const std::string &target, const CaseResult &result) override;
    void problem(const std::string &target, const std::string &line) override;
    void targetEnded(const TargetResult &result) override;

    // Writes every report of the run. Returns the exit status: 0 passed, 1 a case failed,
    // 2 when a target could not run at all (then, with one target, the formats that are
    // documents say why in one and standard error in one line), or when a report could
    // not be written whole (one line). Against a baseline, 1 only when a cell moved. A run
    // stopped at its deadline is reported as far as it went, and ends with status 2 and
    // the line why. As a monitoring check, the check's state is the status.
    int finish(const std::vector<TargetResult> &run, bool againstBaseline);

    // Writes the reports of a run that could not happen (`why`, on `service`): a document
    // that says so in each format that is one, the line on standard error (as a check,
    // its UNKNOWN state). Returns the usage/environment status.
    int failed(const std::string &why, const std::string &service = "");

private:
    struct Report {
        std::unique_ptr<ReportWriter> writer;
        std::unique_ptr<ReportOutput> output;
    };
    int finishAll(int status);
    void toStandardError(const std::string &target, const std::string &line);
    void live(const std::string &text);

    bool check_;     // standard output's format is a check
    bool checkMode_; // errors are a check's UNKNOWN line (see WriterSettings)
    bool warnNotes_;
    std::vector<Report> reports_; // the first is standard output
    std::mutex mutex_;
};

} // namespace kest
