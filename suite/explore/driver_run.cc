#include "explore/driver_run.hh"

#include "tools/process.hh"
#include "tools/safe_file.hh"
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

Outcome drive(const DriverSetup &setup, const std::string &sequenceFile, const std::vector<std::string> &extra,
              std::size_t calls, const std::atomic<bool> &stop)
{
    Command c;
    c.program = setup.program;
    c.args = {"kestexplore", "--call-limit", std::to_string(setup.callLimit.count())};
    c.args.insert(c.args.end(), extra.begin(), extra.end());
    c.env = setup.env;
    c.stdinPath = sequenceFile;
    // The driver bounds each call itself; this bounds the whole, with room for the calls
    // of the final read-back.
    const auto limit = setup.callLimit * static_cast<long>(calls + 8) + std::chrono::seconds(30);
    return run(c, limit, &stop);
}

std::string ending(const Outcome &o)
{
    if (o.end == Outcome::End::TimedOut) return "did not end in time";
    if (o.end == Outcome::End::Signaled) return "died by signal " + std::to_string(o.signal);
    std::string err = oneLine(o.err);
    return "ended with status " + std::to_string(o.status) + (err.empty() ? "" : ": " + err);
}

} // namespace

SequenceRun DriverRunner::run(const kestexplore::Sequence &ops, const std::string &url, const std::string &doorUrl,
                             const std::atomic<bool> &stop)
{
    const DriverSetup &setup = setup_;
    SequenceRun result;
    const std::string file = setup.workDir + "/sequence";
    if (std::string why = writeFile(file, kestexplore::describe(ops)); !why.empty()) {
        result.fault = "cannot write " + file + ": " + why;
        return result;
    }
    const Outcome first = drive(setup, file, {url, doorUrl}, ops.size(), stop);
    result.pids.push_back(first.pid);
    if (stop) return result;
    const bool parsed = readDriverLines(first.out, result);
    if (result.killed && first.end == Outcome::End::Signaled) {
        // The writer is gone: a fresh client reads what it left.
        SequenceRun after;
        const Outcome check = drive(setup, file, {"--after-kill", url, doorUrl}, 8, stop);
        result.pids.push_back(check.pid);
        if (stop) return result;
        if (!readDriverLines(check.out, after) || check.end != Outcome::End::Exited || check.status != 0) {
            result.fault = "the driver checking a killed writer's file " + ending(check);
            return result;
        }
        result.finding = after.finding;
        result.callSeconds += after.callSeconds;
        result.seconds += after.seconds;
        result.ran = ops.size(); // every operation ran, the kill too
        return result;
    }
    if (!parsed || first.end != Outcome::End::Exited || first.status != 0)
        result.fault = "the driver " + ending(first);
    // The driver counts the closes and the read-back after the last operation too: they are
    // not the sequence's own.
    result.ran = std::min(result.ran, ops.size());
    return result;
}

} // namespace kest::explore
