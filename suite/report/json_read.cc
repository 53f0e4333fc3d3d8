/*
 * Turns a saved --json report back into TargetResult values. readJsonReport checks the path,
 * parses the whole file and compares the version before it looks at any result, then gives each
 * target's object to a Reader, which works down through cases to endings, calls and server lines.
 * The Reader holds only the words that name the file in messages; the parsed document stays with
 * readJsonReport and is passed down by reference. Each level hands the next a longer `what`, so a
 * refusal tells where in the report the trouble is. Problems found on the way end in a
 * std::runtime_error, never in a partial list.
 */
#include "report/json_read.hh"

#include "tools/text.hh"
#include "tools/url.hh"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#ifndef KEST_VERSION
// Must be a string literal, since the version message below joins it to its neighbours by placing
// them side by side.
#define KEST_VERSION "0"
#endif

namespace kest::report {

namespace {

using json = nlohmann::ordered_json;

// The largest report read: far more than any run's (whose calls are the bulk), and a
// bound on what a file named by mistake can cost.
constexpr off_t largestReport = 512ll << 20;

// Reads a report's document, refusing in kest's words (which part of the file is wrong,
// its values escaped) what a report of this kest never holds.
class Reader {
public:
    // The path is made fit for display once, here, and is used only in messages; the Reader opens
    // nothing.
    Reader(const std::string &path, const std::string &role) : role_(role), shown_(shownWord(path)) {}

    // Being noreturn lets the methods below call it on a failing branch without returning a value
    // there.
    [[noreturn]] void refuse(const std::string &what) const
    {
        throw std::runtime_error(role_ + " " + shown_ + " is not a kest --json report: " + what);
    }

    // The member `key` of `object` (`what` names the object in a refusal): there and of
    // the kind asked.
    const json &member(const json &object, const char *key, json::value_t kind, const std::string &what) const
    {
        // A value that is not an object is refused like a missing member, and so is a member of
        // another kind, null included. The reference returned points into the parsed document, so
        // it is good only as long as that document lives.
        const auto it = object.is_object() ? object.find(key) : object.end();
        if (!object.is_object() || it == object.end() || it->type() != kind) refuse(what + " has no " + key);
        return *it;
    }

    std::string text(const json &object, const char *key, const std::string &what) const
    {
        // `member` has already checked the kind, so get cannot throw a library exception here.
        return member(object, key, json::value_t::string, what).get<std::string>();
    }

    // A member that a report may leave out: its value, or `none` when it is not there.
    template <typename T> T optional(const json &object, const char *key, T none, const std::string &what) const
    {
        // Null counts as absent, because the writer puts null where it has no number, as for
        // seconds that are not finite. On a value that is not an object, find gives end() and the
        // answer is `none`.
        const auto it = object.find(key);
        if (it == object.end() || it->is_null()) return none;
        // A value of the wrong kind makes get throw the library's own exception; it is turned into
        // a refusal that names the member.
        try {
            return it->get<T>();
        } catch (const json::exception &) {
            refuse(what + " has a " + key + " of the wrong kind");
        }
    }

    std::vector<std::string> strings(const json &object, const char *key, const std::string &what) const
    {
        std::vector<std::string> out;
        // Only a missing key gives an empty list. Unlike in `optional`, a null is refused, because
        // `member` insists on an array.
        if (!object.contains(key)) return out;
        for (const json &s : member(object, key, json::value_t::array, what)) {
            if (!s.is_string()) refuse(what + " has a " + key + " that is not a list of texts");
            out.push_back(s.get<std::string>());
        }
        return out;
    }

    Ending ending(const json &object, const std::string &what) const
    {
        // Without an "ending" the caller gets a default Ending and no refusal; once it is there,
        // its kind must be one of the four known words.
        Ending e;
        const auto it = object.find("ending");
        if (it == object.end()) return e;
        const std::string kind = text(*it, "kind", what + "'s ending");
        // These words are the ones jsonEnding writes, so a new kind has to be added in both
        // places. The refusal shows at most 40 bytes of an unknown one, which keeps the message
        // short.
        if (kind == "status") e.kind = Ending::Kind::Status;
        else if (kind == "signal") e.kind = Ending::Kind::Signal;
        else if (kind == "hung") e.kind = Ending::Kind::Hung;
        else if (kind == "not run") e.kind = Ending::Kind::NotRun;
        else refuse(what + " has an ending of the kind " + quoted(kind.substr(0, 40)));
        // For "hung" and "not run" the writer put null here, which becomes 0.
        e.value = optional<int>(*it, "value", 0, what + "'s ending");
        return e;
    }

    std::vector<ServerLine> serverLog(const json &object, const std::string &what) const
    {
        // Serves cases and whole targets alike, since both keep their lines under "server_log".
        // The list may be missing, but a line in it needs all three texts.
        std::vector<ServerLine> lines;
        if (!object.contains("server_log")) return lines;
        for (const json &l : member(object, "server_log", json::value_t::array, what))
            lines.push_back({text(l, "daemon", what + "'s server log"), text(l, "pattern", what + "'s server log"),
                             text(l, "line", what + "'s server log")});
        return lines;
    }

    // A traced call: its fields as the tracer wrote them (the creation mode in octal).
    TracedCall call(const json &c, const std::string &what) const
    {
        TracedCall t;
        t.name = text(c, "name", what);
        // The fields come in the order of the file because `json` is the ordered kind; the default
        // one would sort them by key. A mode of 420 becomes "0" and "644", the form the tracer
        // used, while other whole numbers return in decimal.
        for (const auto &[key, value] : member(c, "fields", json::value_t::object, what).items()) {
            std::string v;
            if (value.is_string()) v = value.get<std::string>();
            else if (value.is_number_integer() && key == "mode") v = "0" + octal(value.get<long long>());
            else if (value.is_number_integer()) v = std::to_string(value.get<long long>());
            else refuse(what + " has a field " + quoted(key.substr(0, 40)) + " that is neither a text nor a number");
            t.fields.emplace_back(key, v);
        }
        return t;
    }

    CaseResult oneCase(const json &c, const std::string &what) const
    {
        CaseResult r;
        // The name is read first because `which` is built from it. Refusals before that point can
        // only give the number of the case.
        r.name = text(c, "name", what);
        const std::string which = what + " (" + oneLineWithin(r.name, 80) + ")";
        const std::string verdict = text(c, "verdict", what);
        // On success verdictNamed has stored the verdict in `r`; a case without a known verdict is
        // refused, as nothing could stand in for it.
        if (!verdictNamed(verdict, r.verdict))
            refuse(which + " has the verdict " + quoted(verdict.substr(0, 40)) +
                   ", not PASS, FAIL, NOTE, XFAIL or XPASS");
        r.probe = optional<std::string>(c, "probe", "", which);
        r.what = optional<std::string>(c, "what", "", which);
        r.url = optional<std::string>(c, "url", "", which);
        r.seconds = optional<double>(c, "seconds", 0, which);
        r.probeSeconds = optional<double>(c, "probe_seconds", 0, which);
        // A missing "expected" or "seen" leaves the default ending and empty texts.
        if (const auto e = c.find("expected"); e != c.end()) {
            r.expectedEnd = ending(*e, which + "'s expected");
            r.expectedErr = optional<std::string>(*e, "stderr", "", which);
        }
        if (const auto s = c.find("seen"); s != c.end()) {
            r.seenEnd = ending(*s, which + "'s seen");
            r.seenErr = optional<std::string>(*s, "stderr", "", which);
            r.seenOut = optional<std::string>(*s, "stdout", "", which);
        }
        r.reasons = strings(c, "reasons", which);
        r.note = optional<std::string>(c, "note", "", which);
        // Missing and null both leave `known` unset; an object sets it, even one with no members,
        // whose three texts are then empty.
        if (const auto k = c.find("known"); k != c.end() && !k->is_null())
            r.known = CaseResult::Known{optional<std::string>(*k, "outcome", "", which),
                                        optional<std::string>(*k, "reason", "", which),
                                        optional<std::string>(*k, "profile", "", which)};
        r.server = optional<std::string>(c, "server", "", which);
        r.serverLines = serverLog(c, which);
        if (const auto p = c.find("reproducer"); p != c.end() && !p->is_null()) {
            r.reproducerFile = optional<std::string>(*p, "file", "", which + "'s reproducer");
            r.reproducer = strings(*p, "operations", which + "'s reproducer");
        }
        // The loop variable hides the method of the same name, hence the this-> in front of the
        // call.
        if (c.contains("calls"))
            for (const json &call : member(c, "calls", json::value_t::array, which))
                r.calls.push_back(this->call(call, which + "'s call"));
        return r;
    }

    // One target's document, named `name`; `what` names it ("it" for a report of one target).
    TargetResult target(const json &t, const std::string &name, const std::string &what) const
    {
        TargetResult r;
        r.name = name;
        r.service = optional<std::string>(t, "service", "", what);
        r.seconds = optional<double>(t, "seconds", 0, what);
        r.rounds = optional<int>(t, "rounds", 1, what);
        // A target that did not run is complete with its service, seconds, rounds and the reason.
        // Returning here also means that its "cases" are not asked for.
        if (t.is_object() && t.contains("error")) {
            r.notRun = text(t, "error", what);
            return r;
        }
        if (const auto x = t.find("explore"); x != t.end() && !x->is_null()) {
            TargetResult::Explored e;
            e.seed = optional<std::uint64_t>(*x, "seed", 0, what);
            e.operations = optional<std::size_t>(*x, "operations", 0, what);
            e.sequences = optional<std::size_t>(*x, "sequences", 0, what);
            e.shrinkOperations = optional<std::size_t>(*x, "shrink_operations", 0, what);
            e.shrinkSequences = optional<std::size_t>(*x, "shrink_sequences", 0, what);
            e.driverSeconds = optional<double>(*x, "driver_seconds", 0, what);
            e.callSeconds = optional<double>(*x, "call_seconds", 0, what);
            e.exploringSeconds = optional<double>(*x, "exploring_seconds", 0, what);
            e.sharedRounds = optional<std::size_t>(*x, "shared_rounds", 0, what);
            e.sharedSteps = optional<std::size_t>(*x, "shared_steps", 0, what);
            if (x->contains("shares"))
                for (const json &s : member(*x, "shares", json::value_t::array, what)) {
                    TargetResult::Explored::Share share;
                    const std::string which = what + "'s share";
                    share.client = optional<std::size_t>(s, "client", 0, which);
                    share.clients = optional<std::size_t>(s, "clients", 0, which);
                    // Clients count from 1, so 0 can only mean a missing or wrong number. Since
                    // both fall back to 0, a share lacking either one fails this test, as does
                    // client 3 of 2.
                    if (share.client == 0 || share.client > share.clients)
                        refuse(which + " names no client K of N clients");
                    share.host = optional<std::string>(s, "host", "", which);
                    share.operations = optional<std::size_t>(s, "operations", 0, which);
                    share.sequences = optional<std::size_t>(s, "sequences", 0, which);
                    share.found = strings(s, "found", which);
                    e.shares.push_back(std::move(share));
                }
            // Set only after every share has been accepted; without an "explore" object it stays
            // unset.
            r.explored = e;
        }
        // Cases are numbered from 1 for messages: "case 3" in a report of one target, "case 3 of
        // target 2 (its name)" in one of several.
        std::size_t n = 0;
        for (const json &c : member(t, "cases", json::value_t::array, what))
            r.cases.push_back(oneCase(c, "case " + std::to_string(++n) + (what == "it" ? "" : " of " + what)));
        // The report has no member for this number, so the count of cases read takes its place.
        r.chosen = r.cases.size();
        r.serverLines = serverLog(t, what);
        r.keptFiles = strings(t, "kept_files", what);
        return r;
    }

private:
    static std::string octal(long long v)
    {
        // Digits come out lowest first and go in at the front: 420 gives 4, then 4, then 6, so
        // "644". Testing after the first step makes 0 come out as "0" and not as an empty text.
        std::string out;
        do {
            out.insert(out.begin(), static_cast<char>('0' + v % 8));
            v /= 8;
        } while (v > 0);
        return out;
    }

    std::string role_, shown_;
};

} // namespace

bool verdictNamed(const std::string &name, Verdict &verdict)
{
    // Compares with verdictName, so the spellings are those the writer uses. A new verdict must be
    // added to this list to be readable. When no name matches, `verdict` is left as it was.
    for (Verdict v : {Verdict::Pass, Verdict::Fail, Verdict::Note, Verdict::XFail, Verdict::XPass})
        if (name == verdictName(v)) {
            verdict = v;
            return true;
        }
    return false;
}

std::vector<TargetResult> readJsonReport(const std::string &path, const std::string &role)
{
    const Reader reader(path, role);
    // The kind and size are checked before the file is opened, because opening a pipe could wait
    // for a writer. The directory test comes first only for its clearer message, as the next one
    // would refuse a directory too.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot read " + role + " " + shownWord(path));
    if (S_ISDIR(st.st_mode))
        throw std::runtime_error(role + " " + shownWord(path) + " is a directory; name a kest --json report");
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error(role + " " + shownWord(path) + " is not a regular file; name a kest --json report");
    // A file of exactly 512 MiB still passes.
    if (st.st_size > largestReport)
        throw std::runtime_error(role + " " + shownWord(path) + " is larger than 512 MiB; name a kest --json report");
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + role + " " + shownWord(path));
    json doc;
    try {
        doc = json::parse(in);
    } catch (const json::parse_error &e) {
        reader.refuse("its JSON breaks off or goes wrong at byte " + std::to_string(e.byte));
    } catch (const std::ios_base::failure &) {
        throw std::runtime_error("cannot read " + role + " " + shownWord(path));
    }
    // Checked before the rest, so a report from another version gets the advice to write a new one
    // and not a complaint about some member. A document that is not an object is refused here as
    // well.
    const std::string version = reader.text(doc, "kest_version", "it");
    if (version != KEST_VERSION)
        throw std::runtime_error(role + " " + shownWord(path) + " comes from kest " + oneLineWithin(version, 40) +
                                 ", and this is kest " KEST_VERSION ": write a new one with kest --json");
    // A report of one target has no "targets" key: the whole document is the target, and its name
    // is left empty.
    if (!doc.contains("targets")) return {reader.target(doc, "", "it")};
    std::vector<TargetResult> targets;
    std::size_t n = 0;
    for (const json &t : reader.member(doc, "targets", json::value_t::array, "it")) {
        // In a report of several, each target must have a name. `n` goes up in this statement, so
        // the next one uses the same number, counted from 1.
        const std::string name = reader.text(t, "name", "target " + std::to_string(++n));
        targets.push_back(reader.target(t, name, "target " + std::to_string(n) + " (" + oneLineWithin(name, 80) + ")"));
    }
    return targets;
}

} // namespace kest::report
