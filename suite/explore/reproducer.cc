/*
 * Writes a finding out as a text file that can be replayed, and reads such a file back. Saving
 * puts the finding's title, kind, detail and origin in "#" lines above a body, either given as
 * text or described from a sequence. Reading takes the kind from those lines, then parses the same
 * text as a round or a sequence, and steps a sequence through a new model before returning it.
 */
#include "explore/reproducer.hh"

#include "explore/shared.hh"
#include "tools/safe_file.hh"
#include "tools/small_file.hh"
#include "tools/text.hh"
#include "tools/url.hh"

#include <cctype>
#include <sstream>
#include <stdexcept>

namespace kest::explore {

using namespace kestexplore;

std::string reproducerName(const std::string &target, const std::string &kind)
{
    // Target "a:1" with kind "x/y" gives "a_1-x_y.kest", so a slash in either cannot add a folder
    // to the path.
    std::string name = (target.empty() ? "" : target + "-") + kind + ".kest";
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') c = '_';
    return name;
}

std::string reproducerText(const Finding &finding, const std::string &body, const std::string &origin)
{
    // readReproducer looks for "# finding: " exactly as written here, so the two must change
    // together.
    return "# kest explore reproducer: " + oneLine(finding.title) + "\n# finding: " + finding.kind + "\n# " +
           oneLine(finding.detail) + "\n# " + oneLine(origin) + "\n# replay: kest explore --replay FILE TARGET\n" +
           body;
}

std::string reproducerText(const Finding &finding, const Sequence &ops, const std::string &origin)
{
    return reproducerText(finding, describe(ops), origin);
}

Sequence readReproducer(const std::string &path, std::string &kind, std::optional<Round> *round)
{
    const std::string shown = shownWord(path);
    std::string text;
    if (std::string why = readSmallFile(path, "the reproducer " + shown, "a reproducer kest explore saved",
                                        maxReproducerBytes, "more than a reproducer holds", text);
        !why.empty())
        throw std::runtime_error(why);
    kind.clear();
    std::istringstream lines(text);
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.size() > maxReproducerLineBytes)
            throw std::runtime_error(shown + ":" + std::to_string(number) + ": the line is longer than " +
                                     std::to_string(maxReproducerLineBytes) + " bytes, more than a reproducer's take");
        // Saved with CRLF line ends (an editor, a mail) it names the same kind.
        if (line.rfind("# finding: ", 0) == 0) {
            kind = line.substr(11);
            // When only blanks follow the prefix, npos + 1 wraps to 0 and the kind becomes empty.
            // If several lines name a kind, the last one wins.
            kind.erase(kind.find_last_not_of(" \t\r") + 1);
        }
    }
    if (round && holdsRound(text)) {
        try {
            *round = parseRound(text, [](const std::string &word) { return "'" + shownWord(word) + "'"; });
        } catch (const std::invalid_argument &e) {
            throw std::runtime_error(shown + ", " + e.what());
        }
        // An empty sequence comes back only for a round, since a text without operations throws
        // below.
        return {};
    }
    Sequence ops;
    try {
        ops = parseSequence(text, [](const std::string &word) { return "'" + shownWord(word) + "'"; });
    } catch (const std::invalid_argument &e) {
        throw std::runtime_error(shown + ", " + e.what());
    }
    if (ops.empty()) throw std::runtime_error(shown + " holds no operation");
    Model model;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        // Each operation is checked against the state the earlier ones left, so apply must follow
        // the check. A kill second of three is refused as operation 2.
        if (!model.allows(ops[i]) || (ops[i].verb == Verb::Kill && i + 1 != ops.size()))
            throw std::runtime_error(shown + ", operation " + std::to_string(i + 1) + " (" + describe(ops[i]) +
                                     ") cannot come there");
        model.apply(ops[i], i);
    }
    return ops;
}

std::string saveReproducer(const std::string &folder, const std::string &target, const Finding &finding,
                           const std::string &body, const std::string &origin, std::size_t way)
{
    // Ways 0 and 1 keep the plain name and way 2 adds "-2"; the finding line inside keeps the kind
    // without it.
    const std::string kind = way > 1 ? finding.kind + "-" + std::to_string(way) : finding.kind;
    const std::string path = (folder.empty() ? "." : folder) + "/" + reproducerName(target, kind);
    return writeFile(path, reproducerText(finding, body, origin)).empty() ? path : "";
}

std::string saveReproducer(const std::string &folder, const std::string &target, const Finding &finding,
                           const Sequence &ops, const std::string &origin, std::size_t way)
{
    return saveReproducer(folder, target, finding, describe(ops), origin, way);
}

} // namespace kest::explore
