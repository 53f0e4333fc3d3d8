// kest: runs the probes against a storage service, judges what each leaves behind, and
// tells the operator whether the service does what POSIX promises.
//
// main reads the options and wires the parts: the cases and probes chosen, the service,
// the writer of the chosen format; the runner does the run.
#include "interrupt.hh"
#include "options.hh"
#include "probe_setup.hh"
#include "remote.hh"
#include "report.hh"
#include "runner.hh"
#include "service.hh"

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>

namespace {

// Shows the run as it goes: the writer's live lines on standard output, the service's
// notes and the problems met on standard error.
class Console : public kest::RunListener {
public:
    explicit Console(const kest::ReportWriter &writer) : writer_(writer) {}
    void serviceNote(const std::string &line) override { say(std::cerr, "kest: " + line + "\n"); }
    void roundStarted(int round, int rounds) override { say(std::cout, writer_.roundStarted(round, rounds)); }
    void caseEnded(const kest::CaseResult &r) override { say(std::cout, writer_.caseEnded(r)); }
    void problem(const std::string &line) override { say(std::cerr, "kest: " + line + "\n"); }

private:
    void say(std::ostream &out, const std::string &text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        out << text << std::flush;
    }
    const kest::ReportWriter &writer_;
    std::mutex mutex_;
};

int listCases(const std::vector<kest::Case> &cases)
{
    for (const auto &c : cases) std::printf("%-26s %-12s %s\n", c.name.c_str(), c.probe.c_str(), c.what.c_str());
    return kest::exitPassed;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace kest;
    // Each case reads and builds files of up to 12 MB: keep freed memory for the next
    // case instead of returning it to the kernel, which would hand it back page by page.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    Options o;
    int status = exitPassed;
    if (!parseOptions(argc, argv, o, status)) return status;

    RunPlan plan;
    std::string unknown;
    plan.cases = selectCases(o.only, unknown);
    if (!unknown.empty()) return usageError("no case or probe named '" + unknown + "' (see kest --list)");
    if (o.list) return listCases(plan.cases);
    try {
        plan.probes = findProbeSetup(o.probes, plan.cases, std::chrono::seconds(o.timeoutSeconds));
    } catch (const std::runtime_error &e) {
        return usageError(e.what());
    }
    plan.rounds = o.rounds;
    plan.jobs = static_cast<unsigned>(o.jobs);
    plan.keep = o.keep;

    takeStopSignals();
    boundClientWaits();
    std::unique_ptr<Service> service;
    try {
        service = makeService(o.service);
    } catch (const ServiceError &e) {
        return usageError(e.what());
    }
    std::unique_ptr<ReportWriter> writer = makeWriter(o.format, o.trace);
    Console console(*writer);
    RunOutcome outcome = runSuite(plan, *service, console, stopRequested());
    if (stopRequested()) {
        std::string also = service->stoppedOnExit();
        std::cerr << "kest: interrupted; stopped the probes" << (also.empty() ? "" : " and " + also) << "\n";
        return 128 + stopSignal();
    }
    if (!outcome.notRun.empty()) return usageError(outcome.notRun);

    std::cout << writer->document(outcome.target) << std::flush;
    if (!o.junit.empty()) {
        std::ofstream out(o.junit, std::ios::trunc);
        out << makeWriter(Format::Junit, false)->document(outcome.target);
        if (!out) return usageError("cannot write the JUnit report to " + o.junit);
    }
    return anyFailed(outcome.target) ? exitFailed : exitPassed;
}
