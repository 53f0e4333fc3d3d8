#include "cases/profile.hh"

#include "cases/shipped_profiles.hh"
#include "tools/small_file.hh"
#include "tools/text.hh"
#include "tools/url.hh"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace kest {

namespace {

constexpr std::size_t maxProfileBytes = 1 << 20;

// Whether a word can be a case's or a kind's name: letters, digits, '-', '_', '.'.
bool goodName(const std::string &name)
{
    if (name.empty() || name.size() > 128) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
}

// A whole number from 0 to 255, as an exit status or a signal is.
bool smallNumber(const std::string &word, int &value)
{
    if (word.empty() || word.size() > 3 || word.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoi(word);
    return value <= 255;
}

// One line's words: the names, the outcome, and the reason (the rest of the line).
void parseLine(const std::string &line, const std::string &where, Profile &into)
{
    std::istringstream words(line);
    std::string names, outcome;
    words >> names >> outcome;
    auto refuse = [&](const std::string &what) { throw ProfileError(where + what); };
    Expectation e;
    e.where = where.substr(0, where.size() - 2);
    if (outcome == "found") {
        e.found = true;
    } else if (outcome == "FAIL") {
        // The ending its probe comes to, when the line says.
        const std::streampos before = words.tellg();
        std::string how, number;
        words >> how;
        int value = 0;
        if (how == "hung") {
            e.ending = Ending{Ending::Kind::Hung, 0};
        } else if (how == "status" || how == "signal") {
            if (!(words >> number) || !smallNumber(number, value))
                refuse("\"" + how + "\" takes a number from 0 to 255");
            e.ending = Ending{how == "status" ? Ending::Kind::Status : Ending::Kind::Signal, value};
        } else {
            words.clear();
            words.seekg(before);
        }
    } else {
        refuse(outcome.empty() ? "a line holds a case or kind, its outcome (FAIL or found) and the reason"
                               : "the outcome " + quoted(outcome) + " is not FAIL or found");
    }
    std::string reason;
    std::getline(words >> std::ws, reason);
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\t' || reason.back() == '\r'))
        reason.pop_back();
    if (reason.empty()) refuse("the line gives no reason: say why the outcome is expected");
    e.reason = reason;
    std::stringstream list(names);
    for (std::string name; std::getline(list, name, ',');) {
        Expectation one = e;
        if (const std::size_t slash = name.find('/'); slash != std::string::npos) {
            one.target = name.substr(0, slash);
            name = name.substr(slash + 1);
            if (one.target.empty()) refuse("the name " + quoted(names) + " has an empty target before '/'");
        }
        if (!goodName(name) || (!one.target.empty() && !goodName(one.target)))
            refuse("the name " + quoted(name) + " is not a case or a kind (letters, digits, '-', '_' and '.')");
        one.name = name;
        into.entries.push_back(std::move(one));
    }
}

// "FAIL (status 255)": what a case's failure must look like to be the known one.
std::string caseOutcome(const Expectation &e) { return e.found ? "found" : e.describe(); }

} // namespace

std::string Expectation::describe() const
{
    if (found) return "found";
    return ending ? "FAIL (" + ending->describe() + ")" : "FAIL";
}

const Expectation *Profile::find(const std::string &target, const std::string &name) const
{
    // A line of this target's own holds over one of every target, wherever it stands.
    const Expectation *any = nullptr, *own = nullptr;
    for (const Expectation &e : entries) {
        if (e.name != name) continue;
        if (e.target.empty()) any = &e;
        else if (e.target == target) own = &e;
    }
    return own ? own : any;
}

void Profile::add(const Profile &more) { entries.insert(entries.end(), more.entries.begin(), more.entries.end()); }

Profile parseProfile(const std::string &text, const std::string &source)
{
    Profile p;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = source + ":" + std::to_string(number) + ": ";
        if (line.size() > 4096) throw ProfileError(where + "the line is longer than 4096 bytes");
        if (!validUtf8(line)) throw ProfileError(where + "the line is not UTF-8 text");
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        parseLine(line, where, p);
    }
    return p;
}

Profile readProfileFile(const std::string &path)
{
    std::string text;
    if (std::string why = readSmallFile(path, "the profile " + shownWord(path), "a profile, one case or kind a line",
                                        maxProfileBytes, "more than a profile holds", text);
        !why.empty())
        throw ProfileError(why);
    Profile p = parseProfile(text, shownWord(path));
    if (p.entries.empty()) throw ProfileError("no entries in the profile " + shownWord(path) + " (only blank lines and comments)");
    return p;
}

Profile shippedProfile(const std::string &kind)
{
    // The client's, xrootd's as kest starts it, then the configuration's own.
    std::vector<std::string> layers = {"client"};
    if (!kind.empty()) layers.push_back("xrootd");
    if (!kind.empty() && kind != "client" && kind != "xrootd") layers.push_back(kind);
    Profile p;
    for (const std::string &layer : layers)
        for (const ShippedProfile &s : shippedProfiles())
            if (s.name == layer) p.add(parseProfile(s.text, s.name + ".profile"));
    return p;
}

std::vector<std::string> shippedProfileNames()
{
    std::vector<std::string> names;
    for (const ShippedProfile &s : shippedProfiles()) names.push_back(s.name);
    return names;
}

void judgeAgainstProfile(const Profile &profile, const std::string &target, CaseResult &r, bool strict)
{
    const Expectation *e = profile.find(target, r.name);
    if (!e) return;
    const CaseResult::Known known{caseOutcome(*e), e->reason, e->where};
    if (e->found) { // a kind of finding: only its finding is judged
        if (r.verdict != Verdict::Fail) return;
        r.known = known;
        if (!strict) r.verdict = Verdict::XFail;
        return;
    }
    if (r.verdict == Verdict::Pass || r.verdict == Verdict::Note) {
        r.known = known;
        r.reasons.insert(r.reasons.begin(), "the profile is out of date: it expects " + known.outcome + " here (" +
                                                 e->where + ": " + e->reason + "), and the case " +
                                                 (r.verdict == Verdict::Pass ? "passed" : "left a note: " + r.note));
        r.verdict = Verdict::XPass;
        return;
    }
    if (r.verdict != Verdict::Fail) return;
    if (e->ending && !(*e->ending == r.seenEnd)) {
        // Another failure than the known one: a finding of its own.
        r.reasons.push_back("not the known deviation: the profile expects " + known.outcome + " (" + e->where + ": " +
                            e->reason + ")");
        return;
    }
    r.known = known;
    if (!strict) r.verdict = Verdict::XFail;
}

} // namespace kest
