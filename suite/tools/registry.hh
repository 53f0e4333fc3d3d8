// A list its entries add themselves to, each from its own file, before main: the kinds of
// service and the output formats are each one file that registers itself with a static
// object (see services/service.hh, report/report.hh). The list is kept in the order of
// each entry's `place`, whatever order the linker put the files in.
//
// Nothing refers to such a file but its static object, so a program must take the whole
// library it is in (the build links kest_suite whole).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace kest {

// `Entry` has a `std::string name` and an `int place`; both are unique in the list.
template <class Entry>
class Registry {
public:
    // Adds an entry where its place puts it. Two entries of one name or one place are a
    // mistake in the code: the program ends at once, saying which.
    static void add(Entry entry)
    {
        std::vector<Entry> &list = entries();
        auto at = list.begin();
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->name == entry.name || it->place == entry.place) {
                std::fprintf(stderr, "kest: '%s' and '%s' are registered under one name or place (%d)\n",
                             it->name.c_str(), entry.name.c_str(), entry.place);
                std::abort();
            }
            if (it->place < entry.place) at = it + 1;
        }
        list.insert(at, std::move(entry));
    }

    // Every entry, by place.
    static const std::vector<Entry> &all() { return entries(); }

    // The one of that name, or nullptr.
    static const Entry *find(const std::string &name)
    {
        for (const Entry &e : entries())
            if (e.name == name) return &e;
        return nullptr;
    }

private:
    // Made at its first use, which may come from another file's static object.
    static std::vector<Entry> &entries()
    {
        static std::vector<Entry> list;
        return list;
    }
};

// The static object a file registers its entry with.
template <class Entry>
struct Registration {
    explicit Registration(Entry entry) { Registry<Entry>::add(std::move(entry)); }
};

} // namespace kest
