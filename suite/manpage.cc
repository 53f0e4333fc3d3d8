// kest-manpage: makes kest's manual page from its template, with the options from the
// table that --help is made of, so the two cannot drift apart.
//
//   kest-manpage TEMPLATE OUTPUT VERSION
#include "options.hh"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

void replace(std::string &text, const std::string &mark, const std::string &with)
{
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), with);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::cerr << "usage: kest-manpage TEMPLATE OUTPUT VERSION\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream page;
    page << in.rdbuf();
    if (!in) {
        std::cerr << "kest-manpage: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string text = page.str();
    replace(text, "@OPTIONS@\n", kest::manPageOptions());
    replace(text, "@VERSION@", argv[3]);
    std::ofstream out(argv[2], std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "kest-manpage: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
