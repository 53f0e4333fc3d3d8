// Running the sequences through the driver (kestexplore), a bounded child process that
// serves one sequence after another, and reading what it found.
#pragma once

#include "explore/sequence_runner.hh"
#include "services/faults.hh"
#include "tools/process.hh"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kest::explore {

struct DriverSetup {
    std::string program;               // the driver's path
    std::vector<std::string> env;      // its whole environment
    std::chrono::seconds callLimit{5}; // of each call
    // What makes the faults of a sequence, as the driver comes to them, and makes the
    // service whole again after it; nullptr: a sequence has none.
    Faults *faults = nullptr;
};

// The driver as the runner of the sequences: one process serves sequence after sequence,
// as an application keeps one client, with its connections and state; a kill, or a call
// that did not return, ends it, and a new one takes over. After a kill, the new one checks
// as a fresh client what the killed writer left.
class DriverRunner : public SequenceRunner, public StepRunner {
public:
    explicit DriverRunner(DriverSetup setup);
    ~DriverRunner() override; // stops the driver that serves
    SequenceRun run(const kestexplore::Sequence &ops, std::size_t before, const std::string &url,
                    const std::string &doorUrl, const std::atomic<bool> &stop) override;
    StepSeen step(const std::string &line, std::uint64_t number, const std::string &url, const std::string &doorUrl,
                  const std::atomic<bool> &stop) override;

private:
    enum class Answer { Whole, Ended, Stopped };
    // Sends one request ("sequence", "after-kill" or "step", its lines `body` making up to
    // `calls` calls) to the serving driver, starting one if none serves, and reads its lines
    // up to its last; Ended when the driver ended first (its outcome in last_, or `lines`
    // saying why it did not start).
    Answer ask(const std::string &kind, const std::string &body, std::size_t calls, std::size_t before,
               const std::string &url, const std::string &doorUrl, const std::atomic<bool> &stop, std::string &lines,
               long &pid);
    // Makes the fault the driver asked for ("fault LINE") on the file at `url`, and answers it.
    bool answerFault(const std::string &line, const std::string &url, std::chrono::steady_clock::time_point deadline);
    // Waits for the serving driver to end by itself, which it does after a kill or a call
    // that did not return.
    void finishServing();

    const DriverSetup setup_;
    std::unique_ptr<Process> driver_;
    Outcome last_; // how the last driver that ended ended
};

// Reads what the driver printed (its `finding`, `killing` and `ran` lines, see
// kestexplore/kestexplore.cc) into `run`; false when it is not what the driver prints, or
// lacks its last line.
bool readDriverLines(const std::string &out, SequenceRun &run);

// Reads what the driver printed for a step (its `stepped` and `ran` lines, or the finding
// of a call that did not return) into `seen`; false when it is not what the driver prints.
bool readStepLines(const std::string &out, StepSeen &seen);

} // namespace kest::explore
