// kest: runs the probes against a storage service, judges what each leaves behind, and
// tells the operator whether the service does what POSIX promises.
//
// main reads the options and wires the parts: the cases and probes chosen, the service,
// the reports; the runner does the run.
#include "interrupt.hh"
#include "options.hh"
#include "probe_setup.hh"
#include "remote.hh"
#include "report_set.hh"
#include "runner.hh"
#include "service.hh"
#include "temp_dir.hh"

#include <malloc.h>

#include <cstdio>
#include <iostream>

namespace {

using namespace kest;

// The last line of a run stopped by a signal: what was stopped, and what may remain.
int interrupted(const RunOutcome &outcome, const Service &service)
{
    std::string what = service.stoppedOnExit(); // "" when kest started nothing
    std::string line = "kest: interrupted; ";
    if (!outcome.started) line += what.empty() ? "no case ran" : "stopped " + what + " as it started";
    else line += "stopped the probes" + (what.empty() ? "" : " and " + what);
    // The files of an embedded service went with its folder.
    if (outcome.started && what.empty())
        line += outcome.filesLeft == 0 ? "; removed the cases' files"
                                       : "; the files of " + std::to_string(outcome.filesLeft) +
                                             " cases may remain on the service";
    if (std::string left = tempDirsLeft(); !left.empty()) line += "; could not remove " + left;
    std::cerr << line << "\n";
    return 128 + stopSignal();
}

int listCases(const std::vector<Case> &cases)
{
    for (const auto &c : cases) std::printf("%-26s %-12s %s\n", c.name.c_str(), c.probe.c_str(), c.what.c_str());
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? exitPassed : usageError("cannot write the list");
}

// The cases, the probes and how to run them, as the options say; or a usage status.
int planRun(const Options &o, RunPlan &plan)
{
    std::string unknown;
    plan.cases = selectCases(o.only, unknown);
    if (!unknown.empty()) return usageError("no case or probe named '" + unknown + "' (see kest --list)");
    if (plan.cases.empty()) return usageError("--only names no case (see kest --list)");
    plan.probes = findProbeSetup(o.probes, plan.cases, std::chrono::seconds(o.timeoutSeconds));
    plan.rounds = o.rounds;
    plan.jobs = static_cast<unsigned>(o.jobs);
    plan.keep = o.keep;
    return exitPassed;
}

} // namespace

int main(int argc, char **argv)
{
    // Each case reads and builds files of up to 12 MB: keep freed memory for the next
    // case instead of returning it to the kernel, which would hand it back page by page.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    Options o;
    int status = exitPassed;
    if (!parseOptions(argc, argv, o, status)) return status;

    RunPlan plan;
    std::unique_ptr<Service> service;
    std::unique_ptr<ReportSet> reports;
    try {
        if ((status = planRun(o, plan)) != exitPassed || o.list) return o.list ? listCases(plan.cases) : status;
        service = makeService(o.service);
        reports = std::make_unique<ReportSet>(o.format, o.trace, o.junit);
    } catch (const std::runtime_error &e) {
        return usageError(e.what());
    }

    takeStopSignals();
    boundClientWaits();
    RunOutcome outcome = runSuite(plan, *service, *reports, {stopRequested(), hurryRequested()});
    if (stopRequested()) return interrupted(outcome, *service);
    if (!outcome.notRun.empty()) return reports->failed(outcome.notRun, outcome.target.service);
    return reports->finish(outcome.target);
}
