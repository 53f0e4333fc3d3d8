/*
 * Reads profiles, the lists of known failures, and judges results against them. parseProfile()
 * hands each line that is neither blank nor a comment to parseLine(), which uses a LineReader and
 * makes one Expectation for each name on the line; any mistake throws ProfileError with the source
 * and line number. Profile::find() then picks the entry for a target and name. A failing case is
 * judged again as deviatedCase() describes it, and a finding is compared by its causes through
 * KnownCause::differs(); only an exact match of the known deviation turns a Fail into an XFail,
 * and strict keeps it a Fail.
 */
#include "cases/profile.hh"

#include "cases/probe_table.hh"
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
// Applies to lines with an entry; parseProfile() skips comments before it checks the length.
constexpr std::size_t maxLineBytes = 4096;

// Whether a word can be a case's or a kind's name: letters, digits, '-', '_', '.'.
bool goodName(const std::string &name)
{
    if (name.empty() || name.size() > 128) return false;
    // The parameter is an unsigned char because isalnum is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
}

// rfind from position 0 can match only at the start, so the rest of the string is not searched.
bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// A line read a word at a time: the names, the outcome, its parts, and the reason (the
// rest of the line).
class LineReader {
public:
    // The line is held by reference and must outlive the reader; `where` is copied and begins each
    // refusal.
    LineReader(const std::string &line, std::string where) : line_(line), where_(std::move(where)) {}

    [[noreturn]] void refuse(const std::string &what) const { throw ProfileError(where_ + what); }

    void skipBlanks()
    {
        while (at_ < line_.size() && (line_[at_] == ' ' || line_[at_] == '\t')) ++at_;
    }
    // The next word, up to a blank or a comma, without taking it.
    std::string peek()
    {
        skipBlanks();
        std::size_t end = at_;
        while (end < line_.size() && line_[end] != ' ' && line_[end] != '\t' && line_[end] != ',') ++end;
        return line_.substr(at_, end - at_);
    }
    std::string word()
    {
        // At a comma or at the end this is empty and at_ stays there, so a comma is left for
        // separator() to take.
        std::string w = peek();
        at_ += w.size();
        return w;
    }
    // The next word up to a blank (a list of names holds commas).
    std::string names()
    {
        skipBlanks();
        std::size_t end = at_;
        while (end < line_.size() && line_[end] != ' ' && line_[end] != '\t') ++end;
        std::string w = line_.substr(at_, end - at_);
        at_ = end;
        return w;
    }
    // A number from 0 to `max`, for what `part` says.
    std::uint64_t number(const std::string &part, std::uint64_t max, const std::string &range)
    {
        const std::string w = word();
        if (w.empty() || w.size() > 20 || w.find_first_not_of("0123456789") != std::string::npos ||
            std::stoull(w) > max)
            refuse(quoted(part) + " takes a number from " + range);
        return std::stoull(w);
    }
    // A quoted text, for what `part` says.
    std::string text(const std::string &part)
    {
        skipBlanks();
        std::string value;
        if (!unquoted(line_, at_, value))
            refuse(quoted(part) + " takes a text in double quotes, escaped as kest shows it (\\n, \\t, \\\", \\\\)");
        return value;
    }
    // Whether a comma follows (and another part with it), taking it.
    bool separator()
    {
        skipBlanks();
        if (at_ >= line_.size() || line_[at_] != ',') return false;
        // Only the comma is taken. The caller must then find another part, as a comma never
        // introduces the reason.
        ++at_;
        return true;
    }
    std::string rest()
    {
        skipBlanks();
        // The '\r' goes too, so a line from a file with CRLF endings gives the same reason as one
        // without.
        std::string r = line_.substr(at_);
        while (!r.empty() && (r.back() == ' ' || r.back() == '\t' || r.back() == '\r')) r.pop_back();
        return r;
    }

private:
    const std::string &line_;
    const std::string where_;
    std::size_t at_ = 0;
};

const char *const failParts = "status N, signal N, hung, stderr \"TEXT\", file unchanged, file missing, file size N "
                              "or refused";

// The parts of a FAIL line, up to its reason.
Deviation readDeviation(LineReader &in)
{
    // Parts are read until one is not followed by a comma, and what is left is the reason. "FAIL
    // status 1, file unchanged the write is lost" gives the ending status 1 and the file
    // unchanged, and leaves "the write is lost" to in.rest().
    Deviation d;
    bool any = false;
    // Status, signal and hung all fill d.ending, so "status 1, hung" is refused as naming the
    // ending twice.
    auto once = [&](bool given, const std::string &part) {
        if (given) in.refuse("the line names " + part + " twice");
    };
    for (;;) {
        // Only peeked at: a word that is no part may be the first of the reason, and must stay in
        // the line.
        const std::string part = in.peek();
        if (part == "status" || part == "signal") {
            in.word();
            once(d.ending.has_value(), "how the probe ends");
            const int value = static_cast<int>(in.number(part, 255, "0 to 255"));
            d.ending = Ending{part == "status" ? Ending::Kind::Status : Ending::Kind::Signal, value};
        } else if (part == "hung") {
            in.word();
            once(d.ending.has_value(), "how the probe ends");
            d.ending = Ending{Ending::Kind::Hung, 0};
        } else if (part == "stderr") {
            in.word();
            once(d.err.has_value(), "the standard error");
            d.err = in.text(part);
        } else if (part == "file") {
            in.word();
            once(d.file != Deviation::File::AsExpected, "the file");
            const std::string how = in.word();
            if (how == "unchanged") d.file = Deviation::File::Unchanged;
            else if (how == "missing") d.file = Deviation::File::Missing;
            else if (how == "size") {
                d.file = Deviation::File::Sized;
                d.size = in.number("file size", 1ull << 50, "0 to 2^50");
            } else in.refuse("\"file\" is followed by unchanged, missing or size N, not " + quoted(how));
        } else if (part == "refused") {
            in.word();
            once(d.refused, "refused");
            d.refused = true;
        } else {
            // With `any` set, the loop came back here only because a comma was taken, so a word
            // that is no part is a mistake and not a reason.
            if (any) in.refuse("a comma is followed by another part: " + std::string(failParts));
            break;
        }
        any = true;
        if (!in.separator()) break;
    }
    if (!any) in.refuse("a FAIL line names what fails: " + std::string(failParts));
    // Checked after the loop, so that the order doesn't matter: "refused, status 1" and "status 1,
    // refused" are both turned down.
    if (d.refused && (d.ending || d.err || d.file != Deviation::File::AsExpected))
        in.refuse("refused says how the probe ends, what it prints and what the file holds: name nothing else beside it");
    return d;
}

// The parts of a found line, up to its reason, checked against what the kind can see.
KnownCause readCause(LineReader &in, const std::vector<std::string> &kinds)
{
    // Unlike a FAIL line, a found line may repeat error and line: each adds one more text that is
    // accepted. It may also name no part at all, which the checks by kind below then allow or
    // refuse.
    KnownCause k;
    for (;;) {
        const std::string part = in.peek();
        if (part == "error") {
            in.word();
            k.errors.push_back(in.text(part));
        } else if (part == "line") {
            in.word();
            k.lines.push_back(in.text(part));
            if (k.lines.back().empty()) in.refuse("\"line\" takes a text the line holds, not an empty one");
        } else if (part == "gone") {
            in.word();
            k.gone = true;
        } else if (part == "stale") {
            in.word();
            k.stale = true;
        } else if (part == "held") {
            in.word();
            k.held = true;
        } else if (part == "other") {
            in.word();
            k.other = true;
        } else {
            if (!k.errors.empty() || !k.lines.empty() || k.seen())
                in.refuse("a comma is followed by another part: error \"TEXT\", line \"TEXT\", gone, stale, held or other");
            break;
        }
        if (!in.separator()) break;
    }
    // One cause serves all the names of the line, so it must suit the kind of each; a list that
    // mixes a refused- kind with a server- kind can't pass, since one needs errors and the other
    // forbids them.
    for (const std::string &named : kinds) {
        // A kind of the files clients share is known as the same kind of a client's own.
        const std::string kind = startsWith(named, "shared-") ? named.substr(7) : named;
        // The prefix decides which parts are allowed: errors alone, server lines alone, or
        // nothing. A kind with none of these prefixes and not fault- falls to the last check,
        // which wants something seen.
        const bool refused = startsWith(kind, "refused-") || startsWith(kind, "odd-return-"),
                   server = startsWith(kind, "server-"),
                   plain = startsWith(kind, "hung-") || startsWith(kind, "short-");
        if (refused && (k.errors.empty() || !k.lines.empty() || k.seen()))
            in.refuse("a call that failed is known by its error: " + named + " found error \"TEXT\" REASON");
        if (server && (k.lines.empty() || !k.errors.empty() || k.seen()))
            in.refuse("what the server logged is known by its text: " + named + " found line \"TEXT\" REASON");
        if (plain && (!k.errors.empty() || !k.lines.empty() || k.seen()))
            in.refuse(named + " is what it says: " + named + " found REASON");
        // A fault case's finding is of any kind: a refusal known by its error, or what it saw.
        const bool faultCase = startsWith(kind, "fault-");
        // The two sides are equal when both or neither of an observation and an error are given,
        // so exactly one of them is required. A line text is refused in either case.
        if (faultCase && (k.seen() == !k.errors.empty() || !k.lines.empty()))
            in.refuse("a fault case is known by what it saw or by its error: " + named + " found stale REASON, or " +
                      named + " found error \"TEXT\" REASON");
        if (!faultCase && !refused && !server && !plain && (!k.seen() || !k.errors.empty() || !k.lines.empty()))
            in.refuse("a size or bytes seen is known as gone, stale, held or other: " + named + " found stale REASON");
    }
    return k;
}

// One line: the names, the outcome and its parts, and the reason.
void parseLine(const std::string &line, const std::string &where, Profile &into)
{
    // The names are checked in a first pass and the entries made in a second, once the outcome,
    // its parts and the reason have been read. A line that is refused therefore adds nothing to
    // the profile.
    LineReader in(line, where + ": ");
    const std::string names = in.names();
    const std::string outcome = in.word();
    Expectation e;
    e.where = where;
    std::vector<std::string> plainNames; // the names without their targets
    std::stringstream list(names);
    for (std::string name; std::getline(list, name, ',');) {
        // "a/b" is the case or kind b for the target a only. The split is at the first slash;
        // another one stays in the name, and goodName() refuses it.
        if (const std::size_t slash = name.find('/'); slash != std::string::npos) {
            if (slash == 0) in.refuse("the name " + quoted(names) + " has an empty target before '/'");
            if (!goodName(name.substr(0, slash)))
                in.refuse("the name " + quoted(name) + " is not a case or a kind (letters, digits, '-', '_' and '.')");
            name = name.substr(slash + 1);
        }
        if (!goodName(name))
            in.refuse("the name " + quoted(name) + " is not a case or a kind (letters, digits, '-', '_' and '.')");
        plainNames.push_back(name);
    }
    // getline gives no empty last piece, so "a," would pass the loop as just "a". An empty name in
    // the middle, as in "a,,b", does reach goodName() and is refused there.
    if (!names.empty() && names.back() == ',') in.refuse("the name \"\" is not a case or a kind (letters, digits, '-', '_' and '.')");
    if (outcome == "found") {
        e.found = true;
        // The names go in without their targets, because the kind is told by how the name starts.
        e.cause = readCause(in, plainNames);
    } else if (outcome == "FAIL") {
        e.deviation = readDeviation(in);
    } else {
        in.refuse(outcome.empty() ? "a line holds a case or kind, its outcome (FAIL or found) and the reason"
                                  : "the outcome " + quoted(outcome) + " is not FAIL or found");
    }
    e.reason = in.rest();
    if (e.reason.empty()) in.refuse("the line gives no reason: say why the outcome is expected");
    std::stringstream again(names);
    for (std::string name; std::getline(again, name, ',');) {
        // Each name gets its own copy of the parts, the reason and the place; the target stays
        // empty, meaning every target, unless the name has a slash.
        Expectation one = e;
        if (const std::size_t slash = name.find('/'); slash != std::string::npos) {
            one.target = name.substr(0, slash);
            name = name.substr(slash + 1);
        }
        one.name = name;
        into.entries.push_back(std::move(one));
    }
}

// Whether `line` holds one of `texts`.
bool holdsOne(const std::string &line, const std::vector<std::string> &texts)
{
    return std::any_of(texts.begin(), texts.end(), [&](const std::string &t) { return line.find(t) != std::string::npos; });
}

} // namespace

std::string Deviation::describe() const
{
    // The parts are worded as a profile line writes them and joined by commas, for the messages of
    // the judging functions.
    std::vector<std::string> parts;
    if (refused) parts.push_back("refused");
    if (ending) parts.push_back(ending->describe());
    if (err) parts.push_back("stderr " + quoted(*err));
    if (file == File::Unchanged) parts.push_back("file unchanged");
    if (file == File::Missing) parts.push_back("file missing");
    if (file == File::Sized) parts.push_back("file size " + std::to_string(size));
    std::string out;
    for (const std::string &p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

std::string KnownCause::describe() const
{
    std::vector<std::string> parts;
    for (const std::string &e : errors) parts.push_back("error " + quoted(e));
    for (const std::string &l : lines) parts.push_back("line " + quoted(l));
    if (gone) parts.push_back("gone");
    if (stale) parts.push_back("stale");
    if (held) parts.push_back("held");
    if (other) parts.push_back("other");
    std::string out;
    for (const std::string &p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

std::string KnownCause::differs(const FindingCause &seen) const
{
    // Gives the first way in which what was seen departs from the known cause, in words, or an
    // empty string when it fits. An error must equal one of the listed texts in full.
    if (!errors.empty()) {
        if (seen.error.empty()) return "its call did not fail";
        if (std::find(errors.begin(), errors.end(), seen.error) == errors.end())
            return "it failed with " + quoted(seen.error);
    }
    if (!lines.empty()) {
        if (seen.serverLines.empty()) return "the server logged nothing";
        // Every line the server logged must be accounted for: one of another pattern, or one that
        // holds none of the known texts, makes this a different finding even when the others fit.
        // Here a text need only occur somewhere in the line.
        for (const ServerLine &l : seen.serverLines) {
            if (l.pattern != seen.serverPattern) return "the server also logged a line of another kind (" + l.pattern + "): " + oneLine(l.line);
            if (!holdsOne(l.line, lines)) return "the server logged: " + oneLine(l.line);
        }
    }
    const bool neither = !seen.gone && !seen.stale && !seen.held;
    // One observation in common is enough: a cause known as stale fits a finding that was both
    // gone and stale. "other" fits only when none of gone, stale and held was seen.
    if (this->seen() && !((gone && seen.gone) || (stale && seen.stale) || (held && seen.held) || (other && neither)))
        return seen.gone    ? "the file was gone"
               : seen.stale ? "what it saw is what the file held earlier"
               : seen.held  ? "what it saw is the size its descriptor holds"
                            : "what it saw is neither what the file held earlier nor what its descriptor holds";
    return "";
}

std::string Expectation::describe() const
{
    const std::string parts = found ? cause.describe() : deviation.describe();
    return std::string(found ? "found" : "FAIL") + (parts.empty() ? "" : " (" + parts + ")");
}

const Expectation *Profile::find(const std::string &target, const std::string &name) const
{
    // A line of this target's own holds over one of every target, wherever it stands.
    const Expectation *any = nullptr, *own = nullptr;
    // The whole list is walked without stopping, so among entries of equal standing the last one
    // wins. An entry for another target is passed over.
    for (const Expectation &e : entries) {
        if (e.name != name) continue;
        if (e.target.empty()) any = &e;
        else if (e.target == target) own = &e;
    }
    return own ? own : any;
}

// Appended at the end, so an added entry takes precedence over an earlier one with the same target
// and name in find().
void Profile::add(const Profile &more) { entries.insert(entries.end(), more.entries.begin(), more.entries.end()); }

Profile parseProfile(const std::string &text, const std::string &source)
{
    Profile p;
    std::istringstream in(text);
    std::string line;
    // Blank lines and comments are counted too, so the number in a message is the line's place in
    // the text.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = source + ":" + std::to_string(number);
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue; // a comment may be as long as it likes
        if (line.size() > maxLineBytes)
            throw ProfileError(where + ": the line is longer than " + std::to_string(maxLineBytes) + " bytes");
        // Checked before parsing, since pieces of the line are quoted in messages and kept in the
        // entries.
        if (!validUtf8(line)) throw ProfileError(where + ": the line is not UTF-8 text");
        parseLine(line, where, p);
    }
    return p;
}

Profile readProfileFile(const std::string &path)
{
    std::string text;
    // An empty answer means the file was read into `text`; otherwise it is the message to throw.
    if (std::string why = readSmallFile(path, "the profile " + shownWord(path), "a profile, one case or kind a line",
                                        maxProfileBytes, "more than a profile holds", text);
        !why.empty())
        throw ProfileError(why);
    Profile p = parseProfile(text, shownWord(path));
    // Only a profile read from a path is refused for having no entries; parseProfile() itself
    // accepts an empty text.
    if (p.entries.empty()) throw ProfileError("no entries in the profile " + shownWord(path) + " (only blank lines and comments)");
    return p;
}

void checkProfileNames(const Profile &profile, const std::vector<std::string> &cases,
                       const std::function<bool(const std::string &)> &isKind)
{
    for (const Expectation &e : profile.entries) {
        // A name has to fit its outcome: found goes with a kind of finding and FAIL with a case. A
        // name that is a case is refused with found even if a kind has the same name.
        const bool isCase = std::find(cases.begin(), cases.end(), e.name) != cases.end();
        if (e.name == "explored")
            throw ProfileError(e.where + ": explored says what kest explore ran, and a service fault there is never "
                                         "known: name a kind of finding");
        if (e.found && isCase)
            throw ProfileError(e.where + ": " + shownWord(e.name) +
                               " is a case: say how it fails (FAIL status N, file unchanged, ...), not found");
        if (e.found && !isKind(e.name))
            throw ProfileError(e.where + ": kest explore has no kind of finding named " + shownWord(e.name) +
                               " (see the kinds in kest's manual)");
        if (!e.found && !isCase)
            throw ProfileError(e.where + ": no case named " + shownWord(e.name) +
                               (isKind(e.name) ? " (a kind of finding of kest explore is \"found\")"
                                               : " (see kest --list; a kind of finding of kest explore is \"found\")"));
    }
}

Profile shippedProfile(const std::string &kind)
{
    // The client's, xrootd's as kest starts it (or as a service that answers as xrootd
    // runs it), then the configuration's own.
    std::vector<std::string> layers = {"client"};
    if (!kind.empty()) layers.push_back("xrootd");
    // An empty kind gives the client's layer alone, "client" or "xrootd" gives the first two, and
    // another name adds its own as a third. The test keeps those two from being added twice.
    if (!kind.empty() && kind != "client" && kind != "xrootd") layers.push_back(kind);
    Profile p;
    // The order of the layers matters: a later layer's entry overrides an earlier one for the same
    // target and name. A layer with no shipped profile of its name adds nothing.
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

Case deviatedCase(const Case &c, const Deviation &d)
{
    // Works on a copy, changing only what the deviation names, so whatever the line leaves out is
    // still expected as the case states it.
    Case out = c;
    // A negative `prepare` means that no file is there before the probe runs, and 0 means an empty
    // one.
    const std::optional<Content> before =
        c.prepare >= 0 ? std::optional<Content>(prepared(static_cast<std::size_t>(c.prepare))) : std::nullopt;
    // A refused open stands for a whole outcome: the open failure status, the probe's failure text
    // from the table with its "{url}" still unfilled, and the file as it was before. The return
    // skips the parts below, which readDeviation() doesn't allow beside it.
    if (d.refused) {
        const ProbeInfo *p = findProbe(c.probe);
        out.end = Ending{Ending::Kind::Status, ProbeInfo::openFailureStatus};
        out.err = p ? p->openFailure : "";
        out.content = before;
        out.abandoned = false;
        return out;
    }
    if (d.ending) out.end = *d.ending;
    if (d.err) out.err = *d.err;
    switch (d.file) {
    case Deviation::File::AsExpected: break;
    // For a case that prepares no file, unchanged means that there is still none.
    case Deviation::File::Unchanged: out.content = before; break;
    case Deviation::File::Missing: out.content = std::nullopt; break;
    case Deviation::File::Sized:
        // Cuts the content the case expects, or carries it on, to the stated size. With an
        // expected 100 bytes, size 40 keeps the first 40 of them; a case that expects no file
        // gives zeros throughout.
        out.content = resized(c.content ? *c.content : Content{}, static_cast<std::size_t>(d.size));
        break;
    }
    if (d.file != Deviation::File::AsExpected) out.abandoned = false; // the line says what is kept
    return out;
}

void judgeCaseAgainstProfile(const Profile &profile, const std::string &target, const Case &c, const Rejudge &rejudge,
                             CaseResult &r, bool strict)
{
    const Expectation *e = profile.find(target, r.name);
    // An entry written with found speaks of a finding, so it is no expectation for a case.
    if (!e || e->found) return;
    const CaseResult::Known known{e->describe(), e->reason, e->where};
    // A known failure that doesn't happen is reported as XPass whether or not strict is set, so
    // that the outdated line is noticed. A note counts as not failing here.
    if (r.verdict == Verdict::Pass || r.verdict == Verdict::Note) {
        r.known = known;
        r.reasons.insert(r.reasons.begin(), "the profile is out of date: it expects " + known.outcome + " here (" +
                                                 e->where + ": " + e->reason + "), and the case " +
                                                 (r.verdict == Verdict::Pass ? "passed" : "left a note: " + r.note));
        r.verdict = Verdict::XPass;
        return;
    }
    if (r.verdict != Verdict::Fail) return;
    // The same run is judged once more, now against the case as the profile says it fails. No
    // reasons back means that the failure is exactly the known one.
    const std::vector<std::string> otherwise = rejudge(deviatedCase(c, e->deviation));
    if (!otherwise.empty()) {
        // Another failure than the known one: a finding of its own.
        std::string why;
        for (const std::string &o : otherwise) why += (why.empty() ? "" : "; ") + o;
        // The verdict stays Fail and r.known stays unset; the new reason is added after the case's
        // own.
        r.reasons.push_back("not the known deviation: the profile expects " + known.outcome + " (" + e->where + ": " +
                            e->reason + "), but " + why);
        return;
    }
    // Set under strict as well, so the result still names the known deviation while its verdict
    // remains Fail.
    r.known = known;
    if (!strict) r.verdict = Verdict::XFail;
}

void judgeFindingAgainstProfile(const Profile &profile, const std::string &target, CaseResult &r, bool strict)
{
    if (r.name == "explored" || r.verdict != Verdict::Fail) return;
    const Expectation *e = profile.find(target, r.name);
    if (!e || !e->found) return;
    // With no causes recorded, an empty one is compared, so an entry that names an error is not
    // taken as met merely because there was nothing to check.
    std::string otherwise = r.causes.empty() ? e->cause.differs(FindingCause{}) : "";
    // Every cause has to fit the entry. The first difference found is kept and the remaining
    // causes are not compared.
    for (const FindingCause &seen : r.causes)
        if (otherwise.empty()) otherwise = e->cause.differs(seen);
    if (!otherwise.empty()) {
        r.reasons.push_back("not the known deviation: the profile expects " + e->describe() + " (" + e->where + ": " +
                            e->reason + "), but " + otherwise);
        return;
    }
    r.known = CaseResult::Known{e->describe(), e->reason, e->where};
    if (!strict) r.verdict = Verdict::XFail;
}

} // namespace kest
