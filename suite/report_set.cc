/*
 * Turns a run's events into output through pairs of writer and output. Live lines go to the first
 * pair alone; at the end each pair gets its document, and then the outputs are finished to settle
 * the exit status. One mutex keeps live lines and notes from cases on several threads apart.
 */
#include "report_set.hh"

#include "options.hh"

#include <iostream>

namespace kest {

ReportSet::ReportSet(Format format, bool showTraces, const std::string &junitPath)
{
    // Must be pushed first, since the live calls write to front().
    reports_.push_back({makeWriter(format, showTraces), ReportOutput::standardOutput()});
    if (!junitPath.empty()) reports_.push_back({makeWriter(Format::Junit, false), ReportOutput::file(junitPath)});
}

void ReportSet::toStandardError(const std::string &line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::cerr << "kest: " << line << "\n" << std::flush;
}

void ReportSet::serviceNote(const std::string &line) { toStandardError(line); }
void ReportSet::problem(const std::string &line) { toStandardError(line); }

void ReportSet::roundStarted(int round, int rounds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.front().output->write(reports_.front().writer->roundStarted(round, rounds));
}

void ReportSet::caseEnded(const CaseResult &result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.front().output->write(reports_.front().writer->caseEnded(result));
}

int ReportSet::finishAll(int status)
{
    // Goes on after a failure, so each output is finished; a run that passed still ends with
    // usageError's status if one fails.
    for (Report &r : reports_)
        if (std::string why = r.output->finish(); !why.empty()) status = usageError(why);
    return status;
}

int ReportSet::finish(const TargetResult &run)
{
    for (Report &r : reports_) r.output->write(r.writer->document(run));
    return finishAll(anyFailed(run) ? exitFailed : exitPassed);
}

int ReportSet::failed(const std::string &why, const std::string &service)
{
    for (Report &r : reports_) r.output->write(r.writer->failedRun(why, service));
    usageError(why);
    return finishAll(exitUsage);
}

} // namespace kest
