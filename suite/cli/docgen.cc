// kest-docgen: makes what describes kest's options outside the program, from the table
// --help is made of, so none can drift from the others:
//
//   kest-docgen man TEMPLATE OUTPUT VERSION   the manual page, from its template
//   kest-docgen completion OUTPUT             the bash completion: options, case and
//                                             probe names, configuration names
#include "cases/cases.hh"
#include "cli/options.hh"
#include "cases/probe_table.hh"
#include "run/server_log.hh"
#include "services/service.hh"
#include "tools/safe_file.hh"
#include "tools/text.hh"
#include "tools/url.hh"

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

namespace {

int save(const std::string &path, const std::string &text)
{
    const std::string why = kest::writeFile(path, text);
    if (why.empty()) return 0;
    std::cerr << "kest-docgen: cannot write " << kest::shownWord(path) << ": " << why << "\n";
    return 1;
}

// The server's kinds of finding, one for each pattern of its log's table, as the manual
// lists them: "\fBserver\-sendfile\-failure\fR, ... and \fBserver\-error\fR".
std::string serverKinds()
{
    std::vector<std::string> kinds;
    for (const std::string &pattern : kest::serverLinePatterns())
        kinds.push_back("\\fB" + kest::replaceAll(kest::replaceAll("server-" + pattern, " ", "-"), "-", "\\-") + "\\fR");
    return kest::joined(kinds);
}

int manPage(const std::string &templatePath, const std::string &output, const std::string &version)
{
    std::ifstream in(templatePath);
    std::stringstream page;
    page << in.rdbuf();
    if (!in) {
        std::cerr << "kest-docgen: cannot read " << templatePath << "\n";
        return 1;
    }
    std::string text = page.str();
    text = kest::replaceAll(text, "@OPTIONS@\n", kest::manPageOptions());
    text = kest::replaceAll(text, "@SERVER_KINDS@", serverKinds());
    text = kest::replaceAll(text, "@VERSION@", version);
    return save(output, text);
}

std::string joined(const std::set<std::string> &words)
{
    std::string out;
    for (const auto &w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// A bash completion function: the options; after --only, case and probe names (a
// comma-separated list: the last item is completed); after --config, configuration
// names; after an option that takes a file or a folder, paths.
int completion(const std::string &output)
{
    std::set<std::string> options, files, dirs, others, cases, configs;
    for (const auto &w : kest::optionWords()) {
        options.insert(w.option);
        if (w.value == "FILE") files.insert(w.option);
        else if (w.value == "DIR") dirs.insert(w.option);
        else if (!w.value.empty() && w.option != "--only" && w.option != "--config") others.insert(w.option);
    }
    auto alternatives = [](const std::set<std::string> &words) {
        std::string out;
        for (const auto &w : words) out += (out.empty() ? "" : "|") + w;
        return out;
    };
    for (const auto &c : kest::suiteCases()) cases.insert(c.name);
    for (const auto &p : kest::probeTable()) cases.insert(p.name);
    for (const auto &k : kest::serviceKinds()) configs.insert(k.name);
    std::string script =
        "# bash completion for kest, made by kest-docgen from kest's own tables\n"
        "_kest()\n"
        "{\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    local list=${cur%,*} last=${cur##*,}\n"
        "    [[ $cur == *,* ]] || list=''\n"
        "    case $prev in\n"
        "    --only) COMPREPLY=($(compgen -W '" + joined(cases) + "' -P \"${list:+$list,}\" -- \"$last\")); return ;;\n"
        "    --config) COMPREPLY=($(compgen -W '" + joined(configs) + "' -P \"${list:+$list,}\" -- \"$last\")); return ;;\n"
        "    " + alternatives(files) + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
        "    " + alternatives(dirs) + ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n"
        "    " + alternatives(others) + ") return ;;\n"
        "    esac\n"
        "    [[ $cur == -* ]] && COMPREPLY=($(compgen -W '" + joined(options) + "' -- \"$cur\"))\n"
        "    [[ $COMP_CWORD == 1 && $cur != -* ]] && COMPREPLY=($(compgen -W 'explore merge' -- \"$cur\"))\n"
        "}\n"
        "complete -F _kest kest\n";
    return save(output, script);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "man" && argc == 5) return manPage(argv[2], argv[3], argv[4]);
    if (what == "completion" && argc == 3) return completion(argv[2]);
    std::cerr << "usage: kest-docgen man TEMPLATE OUTPUT VERSION | kest-docgen completion OUTPUT\n";
    return 2;
}
