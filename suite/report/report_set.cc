/*
 * Passes a run on to its reports: the live calls reach the first report alone, then finish() or
 * failed() writes to each one and ends them through finishAll(). Live text and standard error
 * lines share one mutex, so threads don't mix their lines. The final writes take no lock, so they
 * have to come after the last live call.
 */
#include "report/report_set.hh"

#include "report/exit_status.hh"
#include "report/nagios.hh"
#include "report/parts.hh"

#include <iostream>

namespace kest {

ReportSet::ReportSet(const std::string &format, const WriterSettings &settings,
                     const std::vector<std::pair<std::string, std::string>> &files)
    : check_(outputFormat(format).check), checkMode_(settings.checkMode), warnNotes_(settings.warnNotes)
{
    // Standard output has to be the first entry, because live() writes to reports_.front(); the
    // files get no live lines.
    reports_.push_back({makeWriter(format, settings), ReportOutput::standardOutput()});
    WriterSettings untraced = settings;
    untraced.showTraces = false;
    for (const auto &[fileFormat, path] : files)
        reports_.push_back({makeWriter(fileFormat, untraced), ReportOutput::file(path)});
}

void ReportSet::toStandardError(const std::string &target, const std::string &line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::cerr << "kest: " << (target.empty() ? "" : target + ": ") << line << "\n" << std::flush;
}

void ReportSet::live(const std::string &text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.front().output->write(text);
}

void ReportSet::serviceNote(const std::string &target, const std::string &line) { toStandardError(target, line); }
void ReportSet::problem(const std::string &target, const std::string &line) { toStandardError(target, line); }

void ReportSet::roundStarted(const std::string &target, int round, int rounds)
{
    live(reports_.front().writer->roundStarted(target, round, rounds));
}

void ReportSet::caseEnded(const std::string &target, const CaseResult &result)
{
    live(reports_.front().writer->caseEnded(target, result));
}

void ReportSet::targetEnded(const TargetResult &result)
{
    // Alone, a target that could not run is the run's one error line, said at the end.
    if (!result.name.empty() && !result.notRun.empty()) toStandardError(result.name, "not run: " + result.notRun);
    live(reports_.front().writer->targetEnded(result));
}

int ReportSet::finishAll(int status)
{
    // Each output is finished even after another has failed, and a failure replaces whatever
    // status came in, a pass or a failed case alike.
    for (Report &r : reports_)
        if (std::string why = r.output->finish(); !why.empty()) status = usageError(why, checkMode_);
    return status;
}

int ReportSet::failed(const std::string &why, const std::string &service)
{
    for (Report &r : reports_) r.output->write(r.writer->failedRun(why, service));
    return finishAll(usageError(why, checkMode_));
}

int ReportSet::finish(const std::vector<TargetResult> &run, bool againstBaseline)
{
    if (run.size() == 1 && !run.front().notRun.empty() && !run.front().notRunBefore)
        return failed(run.front().notRun, run.front().service);
    // The check's state becomes the status here, so the baseline and stopped handling below is not
    // reached.
    if (check_) {
        for (Report &r : reports_) r.output->write(r.writer->document(run));
        return finishAll(static_cast<int>(report::nagiosState(run, warnNotes_)));
    }
    bool failed = false, notRun = false;
    std::string stopped;
    for (const TargetResult &t : run) {
        if (!t.stopped.empty()) stopped = t.stopped;
        // Against a baseline only moved cells count: a case that fails as it did there leaves
        // movedCells() at 0, and notRun is not looked at. A stop is noted before this, so it still
        // decides the status.
        if (againstBaseline) {
            failed = failed || report::movedCells(t) > 0;
            continue;
        }
        failed = failed || anyFailed(t);
        notRun = notRun || !t.notRun.empty();
    }
    for (Report &r : reports_) r.output->write(r.writer->document(run));
    if (!stopped.empty())
        return finishAll(usageError(stopped + ": the run stopped before its end (what ran is reported)", checkMode_));
    // A failed case outranks a target that did not run: one of each gives exitFailed, not
    // exitUsage.
    return finishAll(failed ? exitFailed : notRun ? exitUsage : exitPassed);
}

} // namespace kest
