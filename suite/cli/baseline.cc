#include "cli/baseline.hh"

#include "tools/text.hh"
#include "tools/url.hh"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#ifndef KEST_VERSION
#define KEST_VERSION "0"
#endif

namespace kest {

namespace {

using json = nlohmann::json;

// Reads a baseline's document, refusing in kest's words (which part of the file is
// wrong, its values escaped) what a report of this kest never holds.
class Reader {
public:
    explicit Reader(const std::string &path) : shown_(shownWord(path)) {}

    [[noreturn]] void refuse(const std::string &what) const
    {
        throw std::runtime_error("the baseline " + shown_ + " is not a kest --json report: " + what);
    }

    // The member `key` of `object` (`what` names the object in a refusal): there and of
    // the kind asked.
    const json &member(const json &object, const char *key, json::value_t kind, const std::string &what) const
    {
        const auto it = object.is_object() ? object.find(key) : object.end();
        if (!object.is_object() || it == object.end() || it->type() != kind) refuse(what + " has no " + key);
        return *it;
    }

    std::string text(const json &object, const char *key, const std::string &what) const
    {
        return member(object, key, json::value_t::string, what).get<std::string>();
    }

    // One target's document into the baseline under `name`; `what` names it ("it" for a
    // report of one target).
    void target(const json &t, const std::string &name, const std::string &what, Baseline &into) const
    {
        if (t.is_object() && t.contains("error")) {
            into.notRun[name] = true;
            return;
        }
        auto &cases = into.verdicts[name];
        std::size_t n = 0;
        for (const json &c : member(t, "cases", json::value_t::array, what)) {
            const std::string which = "case " + std::to_string(++n) + (what == "it" ? "" : " of " + what);
            const std::string caseName = text(c, "name", which), verdict = text(c, "verdict", which);
            bool known = false;
            for (Verdict v : {Verdict::Pass, Verdict::Fail, Verdict::Note, Verdict::XFail, Verdict::XPass})
                known = known || verdict == verdictName(v);
            if (!known)
                refuse(which + " (" + oneLineWithin(caseName, 80) + ") has the verdict " +
                       quoted(verdict.substr(0, 40)) + ", not PASS, FAIL, NOTE, XFAIL or XPASS");
            cases[caseName] = verdict;
        }
    }

private:
    std::string shown_;
};

} // namespace

Baseline readBaseline(const std::string &path)
{
    const Reader reader(path);
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw std::runtime_error("the baseline " + shownWord(path) + " is a directory; name an earlier kest --json report");
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the baseline " + shownWord(path));
    Baseline b;
    b.path = path;
    json doc;
    try {
        doc = json::parse(in);
    } catch (const json::parse_error &e) {
        reader.refuse("its JSON breaks off or goes wrong at byte " + std::to_string(e.byte));
    } catch (const std::ios_base::failure &) {
        throw std::runtime_error("cannot read the baseline " + shownWord(path));
    }
    const std::string version = reader.text(doc, "kest_version", "it");
    if (version != KEST_VERSION)
        throw std::runtime_error("the baseline " + shownWord(path) + " comes from kest " + oneLineWithin(version, 40) +
                                 ", and this is kest " KEST_VERSION ": write a new one with kest --json");
    if (!doc.contains("targets")) {
        reader.target(doc, "", "it", b);
        return b;
    }
    std::size_t n = 0;
    for (const json &t : reader.member(doc, "targets", json::value_t::array, "it")) {
        const std::string name = reader.text(t, "name", "target " + std::to_string(++n));
        reader.target(t, name, "target " + std::to_string(n) + " (" + oneLineWithin(name, 80) + ")", b);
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
            moved += wasNotRun ? 0 : 1;
            continue;
        }
        const auto before = baseline.verdicts.find(t.name);
        for (CaseResult &r : t.cases) {
            r.baseline = "new";
            if (before != baseline.verdicts.end())
                if (auto it = before->second.find(r.name); it != before->second.end()) r.baseline = it->second;
            moved += r.moved() ? 1 : 0;
        }
    }
    return moved;
}

} // namespace kest
