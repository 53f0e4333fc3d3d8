// One JSON document for scripts: the run, its counts and every case with what was
// expected and seen. A byte that is not UTF-8 becomes \u00NN, so the document is always
// valid UTF-8.
#include "report/parts.hh"
#include "report/report.hh"
#include "tools/text.hh"

#include <cmath>

namespace kest::report {

namespace {

std::string jsonString(const std::string &s)
{
    std::string out = "\"";
    eachChar(
        s,
        [&](char32_t cp, const std::string &bytes) {
            switch (cp) {
            case '"': out += "\\\""; return;
            case '\\': out += "\\\\"; return;
            case '\n': out += "\\n"; return;
            case '\t': out += "\\t"; return;
            case '\r': out += "\\r"; return;
            case '\b': out += "\\b"; return;
            case '\f': out += "\\f"; return;
            }
            // U+2028 and U+2029 are valid JSON but end a line in JavaScript.
            if (isControl(cp) || cp == 0x2028 || cp == 0x2029) out += "\\u" + hex(cp, 4);
            else out += bytes;
        },
        [&](unsigned char b) { out += "\\u00" + hex(b, 2); });
    return out + "\"";
}

// JSON has no spelling for NaN or infinity, so those become null, which the reader's `optional`
// turns into its fallback of 0.
std::string jsonNumber(double v) { return std::isfinite(v) ? seconds3(v) : "null"; }

std::string jsonEnding(const Ending &e)
{
    // This start value also covers a kind that matches no case, so `kind` is never left unset.
    const char *kind = "not run";
    switch (e.kind) {
    case Ending::Kind::Status: kind = "status"; break;
    case Ending::Kind::Signal: kind = "signal"; break;
    case Ending::Kind::Hung: kind = "hung"; break;
    case Ending::Kind::NotRun: kind = "not run"; break;
    }
    // A hung or unstarted run has no number to report; its value is null, and reading the report
    // gives 0 for it.
    bool hasValue = e.kind == Ending::Kind::Status || e.kind == Ending::Kind::Signal;
    return std::string("{\"kind\": ") + jsonString(kind) + ", \"value\": " + (hasValue ? std::to_string(e.value) : "null") + "}";
}

// `indent` is the indentation of the line the list opens on: the items go two spaces deeper and
// the closing bracket returns to it. The opening bracket itself gets no indentation because it
// follows a key. The last item has no comma, which JSON would refuse.
std::string jsonStrings(const std::vector<std::string> &items, const std::string &indent)
{
    if (items.empty()) return "[]";
    std::string out = "[\n";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += indent + "  " + jsonString(items[i]) + (i + 1 < items.size() ? ",\n" : "\n");
    return out + indent + "]";
}

// A traced value as JSON: a whole number as a number (the creation mode, which the
// tracer writes in octal with a leading 0, as its value), anything else as a string.
std::string jsonValue(const std::string &key, const std::string &value)
{
    // The sign is set aside so that the tests below see digits alone; a lone "-" leaves none and
    // stays a string.
    const bool negative = !value.empty() && value[0] == '-';
    const std::string digits = value.substr(negative ? 1 : 0);
    // Eighteen digits is the longest run that always fits a signed 64-bit integer, whose largest
    // value has nineteen. Anything longer stays a string, so no digits are lost and std::stoll
    // cannot overflow.
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return jsonString(value);
    // Has to come before the leading zero test, which would make a string of every octal mode.
    // "0644" becomes 6*64 + 4*8 + 4 = 420, and the reader's `call` turns 420 back into "0644".
    if (key == "mode" && !negative) return std::to_string(std::stoll(digits, nullptr, 8));
    // JSON forbids leading zeros in a number, so "007" stays a string, while a single "0" passes
    // as a number.
    if (digits.size() > 1 && digits[0] == '0') return jsonString(value);
    return value;
}

// Fields keep the order of the call. The key goes to jsonValue along with the value because the
// key alone tells a mode from a decimal number.
std::string jsonCall(const TracedCall &call)
{
    std::string out = "{\"name\": " + jsonString(call.name) + ", \"fields\": {";
    for (std::size_t i = 0; i < call.fields.size(); ++i)
        out += (i ? ", " : "") + jsonString(call.fields[i].first) + ": " +
               jsonValue(call.fields[i].first, call.fields[i].second);
    return out + "}}";
}

// What the server logged: [{"daemon": ..., "pattern": ..., "line": ...}, ...].
std::string jsonServerLog(const std::vector<ServerLine> &lines, const std::string &in)
{
    // `in` works as `indent` does in jsonStrings: it is the indentation of the line holding the
    // key, six spaces for a case and two for a target.
    if (lines.empty()) return "[]";
    std::string out = "[\n";
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += in + "  {\"daemon\": " + jsonString(lines[i].daemon) + ", \"pattern\": " + jsonString(lines[i].pattern) +
               ", \"line\": " + jsonString(lines[i].line) + "}" + (i + 1 < lines.size() ? ",\n" : "\n");
    return out + in + "]";
}

// Returns the object without a comma or line break after it, as only the caller knows whether
// another case follows. The indentation is fixed for a document of one target; with several,
// `indented` shifts the finished text.
std::string jsonCase(const CaseResult &r)
{
    const std::string in = "      ";
    std::string out = "    {\n";
    out += in + "\"name\": " + jsonString(r.name) + ",\n";
    out += in + "\"probe\": " + jsonString(r.probe) + ",\n";
    out += in + "\"what\": " + jsonString(r.what) + ",\n";
    out += in + "\"url\": " + jsonString(r.url) + ",\n";
    out += in + "\"verdict\": " + jsonString(verdictName(r.verdict)) + ",\n";
    // "baseline" and "moved" appear together or not at all. The reader's `oneCase` takes neither
    // back.
    if (!r.baseline.empty())
        out += in + "\"baseline\": " + jsonString(r.baseline) + ", \"moved\": " + (r.moved() ? "true" : "false") + ",\n";
    out += in + "\"seconds\": " + jsonNumber(r.seconds) + ",\n";
    out += in + "\"probe_seconds\": " + jsonNumber(r.probeSeconds) + ",\n";
    out += in + "\"expected\": {\"ending\": " + jsonEnding(r.expectedEnd) + ", \"stderr\": " + jsonString(r.expectedErr) + "},\n";
    out += in + "\"seen\": {\"ending\": " + jsonEnding(r.seenEnd) + ", \"stderr\": " + jsonString(r.seenErr) +
           ", \"stdout\": " + jsonString(r.seenOut) + "},\n";
    out += in + "\"reasons\": " + jsonStrings(r.reasons, in) + ",\n";
    out += in + "\"note\": " + jsonString(r.note) + ",\n";
    // Left out when the case has no known outcome, and the reader then leaves `known` unset. The
    // key "profile" carries the field `where`.
    if (r.known)
        out += in + "\"known\": {\"outcome\": " + jsonString(r.known->outcome) + ", \"reason\": " +
               jsonString(r.known->reason) + ", \"profile\": " + jsonString(r.known->where) + "},\n";
    out += in + "\"server\": " + jsonString(r.server) + ",\n";
    out += in + "\"server_log\": " + jsonServerLog(r.serverLines, in) + ",\n";
    // The list of operations decides here: without any, the file name is left out too.
    if (!r.reproducer.empty())
        out += in + "\"reproducer\": {\"file\": " + jsonString(r.reproducerFile) +
               ", \"operations\": " + jsonStrings(r.reproducer, in) + "},\n";
    // The last member and always written, so every member above can end in a comma whether or not
    // the optional ones are there. A new member belongs above this one, or the commas break.
    out += in + "\"calls\": ";
    if (r.calls.empty()) {
        out += "[]\n";
    } else {
        out += "[\n";
        for (std::size_t i = 0; i < r.calls.size(); ++i)
            out += in + "  " + jsonCall(r.calls[i]) + (i + 1 < r.calls.size() ? ",\n" : "\n");
        out += in + "]\n";
    }
    return out + "    }";
}

// The clients an exploring was shared out among, as a member of "explore" (nothing when
// one client explored alone).
std::string jsonShares(const std::vector<TargetResult::Explored::Share> &shares)
{
    // The text starts with a comma because it is appended inside the "explore" object after other
    // members; it cannot come first there.
    if (shares.empty()) return "";
    std::string out = ", \"shares\": [";
    for (std::size_t i = 0; i < shares.size(); ++i) {
        const auto &s = shares[i];
        std::string found;
        // A quoted key is at least two characters long, so `found` is empty only before the first
        // one, and that is where no comma goes.
        for (const std::string &k : s.found) found += (found.empty() ? "" : ", ") + jsonString(k);
        out += std::string(i ? ", " : "") + "{\"client\": " + std::to_string(s.client) + ", \"clients\": " +
               std::to_string(s.clients) + ", \"host\": " + jsonString(s.host) + ", \"operations\": " +
               std::to_string(s.operations) + ", \"sequences\": " + std::to_string(s.sequences) +
               ", \"found\": [" + found + "]}";
    }
    return out + "]";
}

// The document of one target: what was tested, why it did not run (when it did not), its
// counts, its cases and the files it kept; alone, the version of kest that wrote it too.
std::string targetJson(const TargetResult &run, const std::string *error, bool alone)
{
    // A null `error` means the target ran. With an error the document keeps its full shape, counts
    // and lists included, filled from whatever `run` holds.
    Counts c = count(run);
    std::string out = "{\n";
    // Inside "targets" the version is left out, since it stands once at the top, where
    // readJsonReport looks for it.
    if (alone) out += "  \"kest_version\": " + jsonString(KEST_VERSION) + ",\n";
    if (!run.name.empty()) out += "  \"name\": " + jsonString(run.name) + ",\n";
    out += "  \"service\": " + jsonString(run.service) + ",\n";
    if (error) out += "  \"error\": " + jsonString(*error) + ",\n";
    out += "  \"seconds\": " + jsonNumber(run.seconds) + ",\n";
    out += "  \"rounds\": " + std::to_string(run.rounds) + ",\n";
    // The shared rounds and steps are written only when there were shared rounds; the reader takes
    // 0 for both when they are missing.
    if (const auto &x = run.explored)
        out += "  \"explore\": {\"seed\": " + std::to_string(x->seed) + ", \"operations\": " +
               std::to_string(x->operations) + ", \"sequences\": " + std::to_string(x->sequences) +
               ", \"shrink_operations\": " + std::to_string(x->shrinkOperations) + ", \"shrink_sequences\": " +
               std::to_string(x->shrinkSequences) + ", \"driver_seconds\": " + jsonNumber(x->driverSeconds) +
               ", \"call_seconds\": " + jsonNumber(x->callSeconds) + ", \"exploring_seconds\": " +
               jsonNumber(x->exploringSeconds) +
               (x->sharedRounds > 0 ? ", \"shared_rounds\": " + std::to_string(x->sharedRounds) +
                                          ", \"shared_steps\": " + std::to_string(x->sharedSteps)
                                    : "") +
               jsonShares(x->shares) + "},\n";
    // The first case alone decides whether the summary has a "moved" count. The test for an empty
    // list must stay in front, as front() needs an element.
    const bool baseline = !run.cases.empty() && !run.cases.front().baseline.empty();
    out += "  \"summary\": {\"cases\": " + std::to_string(run.cases.size()) + ", \"passed\": " +
           std::to_string(c.passed) + ", \"failed\": " + std::to_string(c.failed) + ", \"notes\": " +
           std::to_string(c.notes) + ", \"known\": " + std::to_string(c.known) + ", \"unexpected_passes\": " +
           std::to_string(c.unexpected) + (baseline ? ", \"moved\": " + std::to_string(movedCells(run)) : "") + "},\n";
    if (run.cases.empty()) {
        out += "  \"cases\": [],\n";
    } else {
        out += "  \"cases\": [\n";
        for (std::size_t i = 0; i < run.cases.size(); ++i)
            out += jsonCase(run.cases[i]) + (i + 1 < run.cases.size() ? ",\n" : "\n");
        out += "  ],\n";
    }
    out += "  \"server_log\": " + jsonServerLog(run.serverLines, "  ") + ",\n";
    out += "  \"kept_files\": " + jsonStrings(run.keptFiles, "  ") + "\n";
    // The closing line break matters to `document`, which expects each indented target to end in
    // exactly one.
    return out + "}\n";
}

// `text` with every line indented: no value holds a raw line break.
std::string indented(const std::string &text, const std::string &by)
{
    // Every line of the result ends in a line break, even if the last line of `text` had none:
    // "a\nb" indented by two spaces gives "  a\n  b\n". An empty text stays empty.
    std::string out;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        out += by + text.substr(start, end - start) + "\n";
        // Without the npos case, end + 1 would wrap round to 0 and the loop would start over for
        // ever.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// Holds no state: both methods build a whole document as a string, and both get a target's part
// from targetJson.
class JsonWriter : public ReportWriter {
public:
    // One target: its document. Several: one document per target in "targets", and the
    // counts of them all.
    std::string document(const std::vector<TargetResult> &run) const override
    {
        if (alone(run)) return targetJson(run.front(), nullptr, true);
        Counts all;
        std::size_t cases = 0, notRun = 0;
        std::string targets;
        for (std::size_t i = 0; i < run.size(); ++i) {
            const TargetResult &t = run[i];
            Counts c = count(t);
            all.passed += c.passed, all.failed += c.failed, all.notes += c.notes, cases += t.cases.size();
            all.known += c.known, all.unexpected += c.unexpected;
            // Targets that did not run are counted here, apart from the sums over the cases.
            notRun += t.notRun.empty() ? 0 : 1;
            // The pointer refers to the text inside `run`, which outlives the call. Four spaces
            // put the target's braces one level inside the "targets" list.
            std::string one = indented(targetJson(t, t.notRun.empty() ? nullptr : &t.notRun, false), "    ");
            one.pop_back(); // its last line break
            targets += one + (i + 1 < run.size() ? ",\n" : "\n");
        }
        // The "targets" key is what tells readJsonReport that the report holds several targets.
        return "{\n  \"kest_version\": " + jsonString(KEST_VERSION) + ",\n  \"summary\": {\"targets\": " +
               std::to_string(run.size()) + ", \"not_run\": " + std::to_string(notRun) + ", \"cases\": " +
               std::to_string(cases) + ", \"passed\": " + std::to_string(all.passed) + ", \"failed\": " +
               std::to_string(all.failed) + ", \"notes\": " + std::to_string(all.notes) + ", \"known\": " +
               std::to_string(all.known) + ", \"unexpected_passes\": " + std::to_string(all.unexpected) +
               "},\n  \"targets\": [\n" +
               targets + "  ]\n}\n";
    }

    // The same document with no case, and why in "error".
    std::string failedRun(const std::string &why, const std::string &service) const override
    {
        // The name stays empty and is therefore left out, and with `alone` set the version is
        // written, so the result reads back as a report of one target that did not run.
        TargetResult none;
        none.service = service;
        return targetJson(none, &why, true);
    }
};

// Nothing else here uses this object: constructing it during static initialization hands over the
// format. The lambda ignores the settings and makes a new writer on each call.
const RegisterFormat registered({"json", 160, Destination::StandardOutput,
                                 "print the results as JSON instead of the text report", nullptr, false,
                                 [](const WriterSettings &) { return std::make_unique<JsonWriter>(); }});

} // namespace

} // namespace kest::report
