/*
 * Loads an earlier JSON report into verdicts keyed by target and case name, then holds a new run
 * against it. readBaseline comes first and throws std::runtime_error for a file it cannot use.
 * compareWithBaseline then writes the old verdict into the cases of the targets that ran, and
 * counts what moved.
 */
#include "baseline.hh"

#include "text.hh"
#include "url.hh"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

#ifndef KEST_VERSION
// Has to be a string literal, because the version message below joins it to its neighbours at
// compile time.
#define KEST_VERSION "0"
#endif

namespace kest {

namespace {

using json = nlohmann::json;

// One target's document into the baseline under `name`.
void readTarget(const json &target, const std::string &name, Baseline &into)
{
    // A target with an error is kept by name alone; its cases are not read.
    if (target.contains("error")) {
        into.notRun[name] = true;
        return;
    }
    auto &cases = into.verdicts[name];
    for (const json &c : target.at("cases")) cases[c.at("name").get<std::string>()] = c.at("verdict").get<std::string>();
}

} // namespace

Baseline readBaseline(const std::string &path)
{
    const std::string shown = shownWord(path);
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the baseline " + shown);
    Baseline b;
    b.path = path;
    json doc;
    std::string version;
    try {
        doc = json::parse(in);
        version = doc.at("kest_version").get<std::string>();
    } catch (const std::exception &e) {
        std::string why = e.what();
        // Drops the library's tag, so "[json.exception.out_of_range.403] key 'kest_version' not
        // found" keeps only the words after "] ".
        if (why.rfind("[json.exception.", 0) == 0) why = why.substr(why.find("] ") + 2);
        throw std::runtime_error("the baseline " + shown + " is not a kest --json report: " + oneLine(why));
    }
    // Thrown between the two try blocks, so that it is not reworded as a malformed report.
    if (version != KEST_VERSION)
        throw std::runtime_error("the baseline " + shown + " comes from kest " + oneLine(version) +
                                 ", and this is kest " KEST_VERSION ": write a new one with kest --json");
    try {
        if (doc.contains("targets"))
            for (const json &t : doc.at("targets")) readTarget(t, t.at("name").get<std::string>(), b);
        else readTarget(doc, "", b);
    } catch (const std::exception &e) {
        std::string why = e.what();
        if (why.rfind("[json.exception.", 0) == 0) why = why.substr(why.find("] ") + 2);
        throw std::runtime_error("the baseline " + shown + " is not a kest --json report: " + oneLine(why));
    }
    return b;
}

std::size_t compareWithBaseline(std::vector<TargetResult> &run, const Baseline &baseline)
{
    std::size_t moved = 0;
    for (TargetResult &t : run) {
        const bool wasNotRun = baseline.notRun.count(t.name) != 0;
        if (!t.notRun.empty()) {
            t.notRunBefore = wasNotRun;
            // A target that did not run counts once, and only if the baseline does not list it as
            // not run too.
            moved += wasNotRun ? 0 : 1;
            continue;
        }
        const auto before = baseline.verdicts.find(t.name);
        for (CaseResult &r : t.cases) {
            // "new" stays when the baseline lacks the target or the case; moved() is asked only
            // after this is settled.
            r.baseline = "new";
            if (before != baseline.verdicts.end())
                if (auto it = before->second.find(r.name); it != before->second.end()) r.baseline = it->second;
            moved += r.moved() ? 1 : 0;
        }
    }
    return moved;
}

} // namespace kest
