#include "explore/driver_run.hh"

#include "tools/process.hh"
#include "tools/text.hh"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace kest::explore {

namespace {

std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t') out.emplace_back();
        else out.back() += c;
    }
    return out;
}

// A whole count: digits and nothing else.
bool count(const std::string &word, std::size_t &value)
{
    const char *end = word.data() + word.size();
    return !word.empty() && std::from_chars(word.data(), end, value).ptr == end;
}

// A number of seconds, as the driver prints it ("0.125000").
bool seconds(const std::string &word, double &value)
{
    if (word.empty() || word.find_first_not_of("0123456789.") != std::string::npos) return false;
    std::size_t used = 0;
    try {
        value = std::stod(word, &used);
    } catch (const std::exception &) {
        return false;
    }
    return used == word.size();
}

} // namespace

bool readDriverLines(const std::string &out, SequenceRun &run)
{
    std::istringstream in(out);
    bool ended = false;
    for (std::string line; std::getline(in, line);) {
        if (ended) return false; // nothing comes after the last line
        const std::vector<std::string> f = fields(line);
        if (f[0] == "finding" && f.size() == 7) {
            std::size_t index = 0;
            if (!count(f[1], index)) return false;
            run.finding = kestexplore::Finding{index, f[2], f[3], f[4]};
            run.finding->error = f[6];
            // What it saw: "other", or words joined by '+'.
            std::stringstream words(f[5]);
            for (std::string w; std::getline(words, w, '+');) {
                if (w == "gone") run.finding->gone = true;
                else if (w == "stale") run.finding->stale = true;
                else if (w == "held") run.finding->held = true;
                else if (w != "other") return false;
            }
        } else if (f[0] == "killing" && f.size() == 2) {
            std::size_t index = 0;
            if (!count(f[1], index)) return false;
            run.killed = true;
        } else if (f[0] == "ran" && f.size() == 4) {
            if (!count(f[1], run.ran) || !seconds(f[2], run.callSeconds) || !seconds(f[3], run.seconds)) return false;
            ended = true;
        } else {
            return false;
        }
    }
    return ended;
}

namespace {

std::string ending(const Outcome &o)
{
    if (o.end == Outcome::End::TimedOut) return "did not end in time";
    if (o.end == Outcome::End::Signaled) return "died by signal " + std::to_string(o.signal);
    std::string said = o.err;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back(); // its last line's end
    const std::string err = oneLine(said);
    return "ended with status " + std::to_string(o.status) + (err.empty() ? "" : ": " + err);
}

} // namespace

DriverRunner::DriverRunner(DriverSetup setup) : setup_(std::move(setup)) {}

DriverRunner::~DriverRunner()
{
    if (driver_) (void)driver_->stop(std::chrono::seconds(2)); // it ends when its input does
}

DriverRunner::Answer DriverRunner::ask(const std::string &kind, const std::string &body, std::size_t calls,
                                       std::size_t before, const std::string &url, const std::string &doorUrl,
                                       const std::atomic<bool> &stop, std::string &lines, long &pid)
{
    lines.clear();
    if (!driver_) {
        Command c;
        c.program = setup_.program;
        c.args = {"kestexplore", "--call-limit", std::to_string(setup_.callLimit.count()), "--serve"};
        c.env = setup_.env;
        c.feed = true;
        try {
            driver_ = std::make_unique<Process>(c);
        } catch (const std::runtime_error &e) {
            lines = e.what();
            return Answer::Ended;
        }
    }
    pid = driver_->pid();
    // The driver bounds each call itself; this bounds the whole, with room for the calls
    // of the final read-back.
    std::chrono::seconds faultTime{0}; // room for each fault's restart or pause, and the heal
    if (setup_.faults) {
        const std::string text = "\n" + body;
        for (const char *word : {"\nserver ", "\norigin ", "\nrollback ", "\ndisk "})
            for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
                faultTime += std::chrono::seconds(kestexplore::longestPause + 30);
    }
    const auto deadline = std::chrono::steady_clock::now() + setup_.callLimit * static_cast<long>(calls + 8) +
                          std::chrono::seconds(30) + faultTime;
    const std::string request =
        kind + "\t" + url + "\t" + doorUrl + "\t" + std::to_string(before) + "\n" + body + "end\n";
    if (driver_->send(request, deadline)) {
        for (std::string line;;) {
            const Process::Read r = driver_->readLine(line, deadline, &stop);
            if (r == Process::Read::Line && line.rfind("fault\t", 0) == 0) {
                if (answerFault(line.substr(6), url, deadline)) continue;
                break;
            }
            if (r == Process::Read::Line) {
                lines += line + "\n";
                if (line.rfind("ran\t", 0) == 0) return Answer::Whole;
                continue;
            }
            if (r == Process::Read::Cancelled) {
                driver_.reset();
                return Answer::Stopped;
            }
            if (r == Process::Read::TimedOut) {
                last_ = driver_->stop(std::chrono::milliseconds(0));
                last_.end = Outcome::End::TimedOut;
                driver_.reset();
                return Answer::Ended;
            }
            break; // it ended
        }
    }
    last_ = driver_->wait(std::chrono::seconds(5));
    driver_.reset();
    return Answer::Ended;
}

bool DriverRunner::answerFault(const std::string &line, const std::string &url,
                               std::chrono::steady_clock::time_point deadline)
{
    std::string why = "kest makes no faults here";
    if (setup_.faults && line == "heal") {
        why = setup_.faults->heal();
    } else if (setup_.faults) {
        std::string bad;
        const std::optional<kestexplore::Op> op = kestexplore::parseOp(line, bad);
        why = !op || !kestexplore::isFault(op->verb) ? "not a fault: " + oneLine(line) : setup_.faults->make(*op, url);
    }
    return driver_->send("faulted" + (why.empty() ? "" : "\t" + oneLine(why)) + "\n", deadline);
}

void DriverRunner::finishServing()
{
    // It ends by itself (a kill, a call that did not return): wait for it, and the next
    // sequence has a new one.
    last_ = driver_->wait(std::chrono::seconds(5));
    driver_.reset();
}

SequenceRun DriverRunner::run(const kestexplore::Sequence &ops, std::size_t before, const std::string &url,
                              const std::string &doorUrl, const std::atomic<bool> &stop)
{
    SequenceRun result;
    std::string lines;
    long pid = 0;
    const std::string body = kestexplore::describe(ops);
    const Answer first = ask("sequence", body, ops.size(), before, url, doorUrl, stop, lines, pid);
    if (pid > 0) result.pids.push_back(pid);
    // Whatever the sequence came to, the service is whole again for the next one; a run
    // that is stopping has none, and stops the service as it is (a pause ends with it).
    if (setup_.faults && !stop && std::any_of(ops.begin(), ops.end(), [](const kestexplore::Op &op) {
            return kestexplore::isFault(op.verb);
        }))
    {
        if (std::string why = setup_.faults->heal(); !why.empty() && result.fault.empty())
            result.fault = "the service could not be made whole again after the sequence's faults: " + why;
        // The client keeps what the faults did to its connections (a host it could not
        // reach is refused for a while): the next sequence has a fresh one.
        if (driver_ && first == Answer::Whole) {
            (void)driver_->stop(std::chrono::seconds(2));
            driver_.reset();
        }
    }
    if (!result.fault.empty()) return result;
    if (first == Answer::Stopped || stop) return result;
    if (first == Answer::Ended) {
        result.fault = "the driver " + (pid > 0 ? ending(last_) : "could not start: " + lines);
        return result;
    }
    if (!readDriverLines(lines, result)) {
        result.fault = "the driver printed what it never prints: " + oneLine(lines);
        driver_.reset();
        return result;
    }
    const bool hung = result.finding && result.finding->kind.rfind("hung-", 0) == 0;
    if (result.killed) {
        finishServing();
        if (last_.end != Outcome::End::Signaled) {
            result.fault = "the driver, killing itself, " + ending(last_);
            return result;
        }
        // The writer is gone: a fresh client reads what it left.
        SequenceRun after;
        const Answer check = ask("after-kill", body, ops.size(), before, url, doorUrl, stop, lines, pid);
        if (pid > 0) result.pids.push_back(pid);
        if (check == Answer::Stopped || stop) return result;
        if (check != Answer::Whole || !readDriverLines(lines, after)) {
            result.fault = "the driver checking a killed writer's file " +
                           (check == Answer::Whole ? "printed what it never prints: " + oneLine(lines) : ending(last_));
            return result;
        }
        result.finding = after.finding;
        result.callSeconds += after.callSeconds;
        result.seconds += after.seconds;
        result.ran = ops.size() - before; // every operation ran, the kill too
        return result;
    }
    if (hung && driver_) finishServing(); // it ended after saying so
    // The driver counts the closes and the read-back after the last operation too: they are
    // not the sequence's own.
    result.ran = std::min(result.ran, ops.size() - before);
    return result;
}

bool readStepLines(const std::string &out, StepSeen &seen)
{
    std::istringstream in(out);
    std::string first, rest;
    if (!std::getline(in, first)) return false;
    std::getline(in, rest, '\0');
    SequenceRun ran;
    const std::vector<std::string> f = fields(first);
    if (f[0] == "finding") { // a call that did not return: its finding and its ran line
        if (!readDriverLines(out, ran) || !ran.finding) return false;
        seen.hung = ran.finding;
        seen.callSeconds = ran.callSeconds;
        return true;
    }
    std::size_t error = 0;
    if (f[0] != "stepped" || f.size() != 4 || !readDriverLines(rest, ran) || ran.finding || !count(f[2], error))
        return false;
    const char *end = f[1].data() + f[1].size();
    if (f[1].empty() || std::from_chars(f[1].data(), end, seen.result).ptr != end) return false;
    seen.error = static_cast<int>(error);
    std::stringstream digests(f[3]);
    for (std::string d; std::getline(digests, d, ',');) {
        std::uint64_t v = 0;
        const char *dEnd = d.data() + d.size();
        if (d.empty() || std::from_chars(d.data(), dEnd, v).ptr != dEnd) return false;
        seen.digests.push_back(v);
    }
    seen.callSeconds = ran.callSeconds;
    return true;
}

StepSeen DriverRunner::step(const std::string &line, std::uint64_t number, const std::string &url,
                            const std::string &doorUrl, const std::atomic<bool> &stop)
{
    StepSeen seen;
    std::string lines;
    const Answer a = ask("step", line + "\n", 1, static_cast<std::size_t>(number), url, doorUrl, stop, lines, seen.pid);
    if (a == Answer::Stopped || stop) return seen;
    if (a == Answer::Ended) {
        seen.fault = "the driver " + (seen.pid > 0 ? ending(last_) : "could not start: " + lines);
        return seen;
    }
    if (!readStepLines(lines, seen)) {
        seen.fault = "the driver printed what it never prints: " + oneLine(lines);
        driver_.reset();
        return seen;
    }
    if (seen.hung) finishServing(); // it ended after saying so
    return seen;
}

} // namespace kest::explore
