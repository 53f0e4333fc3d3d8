// What the fast tests of the runner use instead of a server: a service that starts
// nothing, whose files are local files under a folder (a file:// base URL, which the
// client library reads and writes itself), and a listener that writes down what the
// runner told it.
#pragma once

#include "report/run_listener.hh"
#include "services/service.hh"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kest::test {

class FakeService : public Service {
public:
    // Its cases' files go below `folder` (a local path); "" for cases that never get one.
    explicit FakeService(std::string name, std::string folder = "/nonexistent/kest-fake")
        : name_(std::move(name)), folder_(std::move(folder))
    {
    }

    std::string startFails;             // start() throws a ServiceError with these words, when set
    std::string preflightFails;         // preflight() throws them, when set
    std::vector<std::string> notes;     // what preflight() has the operator know
    std::string stopped;                // stoppedOnExit(): "" for a service given by URL
    std::vector<std::string> clientEnv; // clientEnvironment()
    std::vector<Case> own;              // ownCases()
    std::vector<DaemonLog> daemonLogs;  // logs()
    std::atomic<int> starts{0}, stops{0};

    void start() override
    {
        ++starts;
        if (!startFails.empty()) throw ServiceError(startFails);
    }
    std::vector<std::string> preflight(std::uint16_t) override
    {
        if (!preflightFails.empty()) throw ServiceError(preflightFails);
        return notes;
    }
    std::string baseUrl() const override { return "file://" + folder_ + "/"; }
    std::vector<std::string> clientEnvironment() const override { return clientEnv; }
    std::vector<Case> ownCases() const override { return own; }
    std::vector<DaemonLog> logs() const override { return daemonLogs; }
    std::string description() const override { return "fake service " + name_; }
    void stop() override { ++stops; }
    std::string stoppedOnExit() const override { return stopped; }

private:
    std::string name_, folder_;
};

// Every call of the runner as one line ("case a kestcut-x PASS", "ended a"), in order.
class RecordingListener : public RunListener {
public:
    // Called as each case ends, after it is written down.
    std::function<void(const CaseResult &)> onCaseEnded;

    void serviceNote(const std::string &target, const std::string &line) override { add("note " + target + " " + line); }
    void roundStarted(const std::string &target, int round, int rounds) override
    {
        add("round " + target + " " + std::to_string(round) + "/" + std::to_string(rounds));
    }
    void caseEnded(const std::string &target, const CaseResult &result) override
    {
        add("case " + target + " " + result.name + " " + verdictName(result.verdict));
        if (onCaseEnded) onCaseEnded(result);
    }
    void problem(const std::string &target, const std::string &line) override { add("problem " + target + " " + line); }
    void targetEnded(const TargetResult &result) override
    {
        add("ended " + result.name + (result.notRun.empty() ? "" : ": " + result.notRun));
    }

    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    void add(const std::string &line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(line);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

} // namespace kest::test
