#include "explore/fault_cases.hh"

#include "cases/profile.hh"
#include "explore/driver_run.hh"
#include "explore/explorer.hh"
#include "services/faults.hh"
#include "services/service.hh"
#include "tools/environment.hh"
#include "tools/remote.hh"
#include "tools/url.hh"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>

namespace kest::explore {

using kestexplore::Op;

FaultCases::FaultCases(std::unique_ptr<TargetWork> cases, std::vector<FaultCase> faults, std::string driver, bool strict)
    : cases_(std::move(cases)), faults_(std::move(faults)), driver_(std::move(driver)), strict_(strict)
{
}

std::size_t FaultCases::chosen(const Service &service) const { return cases_->chosen(service) + faults_.size(); }

namespace {

// Why the service cannot suffer every fault of `ops`; "" when it can.
std::string cannotSuffer(const Faults &faults, const kestexplore::Sequence &ops)
{
    for (const Op &op : ops)
        if (kestexplore::isFault(op.verb))
            if (std::string why = faults.cannot(op); !why.empty()) return kestexplore::describe(op) + ": " + why;
    return "";
}

// A fault case judged against the profile as a finding is: one as the profile's line for
// the case says is known. What a fault does depends on when it meets the calls (a request
// given up a moment earlier or later), so a case that passed, where its line expects a
// loss, says so and passes: a run that did not meet it does not show it gone.
void judge(const Target &t, bool strict, CaseResult &c)
{
    if (!t.profile) return;
    if (c.verdict == Verdict::Fail) {
        judgeFindingAgainstProfile(*t.profile, t.name, c, strict);
        return;
    }
    const Expectation *e = t.profile->find(t.name, c.name);
    if (c.verdict == Verdict::Pass && e && e->found)
        c.reasons.push_back("not met this time: the profile expects " + e->describe() + " (" + e->where + ": " +
                            e->reason + ")");
}

} // namespace

TargetResult FaultCases::run(const Target &t, const ProbeSetup &setup, const StopSignals &signals,
                             RunListener &listener, std::size_t &filesLeft)
{
    TargetResult result = cases_->run(t, setup, signals, listener, filesLeft);
    if (signals.stop || faults_.empty() || !result.notRun.empty()) return result;
    Faults *faults = t.service->faults();
    if (!faults) {
        listener.serviceNote(t.name, "no fault cases: kest makes faults only to a service it started");
        return result;
    }
    DriverSetup d{driver_, withSettings(setup.env, faultClientBounds()), faultCallLimit, faults};
    DriverRunner runner(d);
    const std::string base = t.service->baseUrl();
    for (const FaultCase &fc : faults_) {
        if (signals.stop) break;
        const kestexplore::Sequence ops = kestexplore::parseSequence(fc.ops);
        if (std::string why = cannotSuffer(*faults, ops); !why.empty()) {
            listener.serviceNote(t.name, fc.name + " is not run: " + why);
            continue;
        }
        const std::string file = "kest-" + std::to_string(getpid()) + "-" + fc.name;
        const std::string url = fileInDirectory(base, file), door = fileInDirectory(t.service->checkBaseUrl(), file);
        const auto began = std::chrono::steady_clock::now();
        const SequenceRun run = runner.run(ops, 0, url, door, signals.stop);
        if (signals.stop) break;
        // A service that makes no file through this door (a cache) cannot suffer what is
        // done to one.
        if (run.finding && run.finding->index == 0 && run.finding->kind.rfind("refused-", 0) == 0 &&
            run.finding->error == std::strerror(EROFS)) {
            listener.serviceNote(t.name, fc.name + " is not run: the service refuses to create its file (" +
                                             run.finding->error + ")");
            continue;
        }
        CaseResult c;
        if (run.finding) {
            c = findingCase(*run.finding, {}, url);
            c.reasons.insert(c.reasons.begin(), "found " + run.finding->kind);
        } else {
            c.url = displayUrl(url);
            c.verdict = run.fault.empty() ? Verdict::Pass : Verdict::Fail;
            if (!run.fault.empty()) c.reasons.push_back("the case could not run: " + run.fault);
        }
        c.name = fc.name;
        c.probe = "kestexplore";
        c.what = fc.what;
        addReproducer(c, ops, "its calls and faults:");
        c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // A case that could not run says nothing of the service: no profile knows it.
        if (run.fault.empty()) judge(t, strict_, c);
        try {
            removeRemote(fileInDirectory(t.service->checkBaseUrl(), file), 10);
        } catch (const RemoteError &) {
            // gone already, as a fault may leave it
        }
        listener.caseEnded(t.name, c);
        result.cases.push_back(std::move(c));
    }
    return result;
}

} // namespace kest::explore
