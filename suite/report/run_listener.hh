// What a run tells while it goes: the interface the runner calls and the reports
// implement, so that the reports know nothing of the runner.
#pragma once

#include "cases/result.hh"

#include <string>

namespace kest {

// What the runner tells while it runs, from any thread, one call at a time; `target` is
// the target's name ("" when it is the only one).
class RunListener {
public:
    virtual ~RunListener() = default;
    // A check found something the operator should know.
    virtual void serviceNote(const std::string & /*target*/, const std::string & /*line*/) {}
    // Only with several rounds.
    virtual void roundStarted(const std::string & /*target*/, int /*round*/, int /*rounds*/) {}
    virtual void caseEnded(const std::string & /*target*/, const CaseResult & /*result*/) {}
    // Something that went wrong beside the cases, e.g. a file that could not be removed.
    virtual void problem(const std::string & /*target*/, const std::string & /*line*/) {}
    // The target's run is over (its result in full), or it could not run (notRun set).
    virtual void targetEnded(const TargetResult & /*result*/) {}
};

} // namespace kest
