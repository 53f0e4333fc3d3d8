// What the tests of kest end to end share: the totals of a run, the cases of some probes,
// the folder of wrong probes, the test server's URL in an argument.
#pragma once

#include "harness.hh"
#include "cases/cases.hh"
#include "tools/text.hh"
#include "tools/url.hh"

#include <algorithm>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <utility>

namespace kest::test {

inline int countMatches(const std::string &text, const std::string &pattern)
{
    std::regex re(pattern);
    return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

inline std::size_t caseCount() { return suiteCases().size(); }

// The total line: "kest: N cases: P passed, F failed, K notes in ..."
inline void expectTotals(const std::string &out, std::size_t cases, int failed)
{
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(kest: (\d+) cases?: (\d+) passed, (\d+) failed, (\d+) notes? in )")))
        << out;
    EXPECT_EQ(std::stoul(m[1]), cases);
    EXPECT_EQ(std::stoi(m[3]), failed);
    EXPECT_EQ(std::stoul(m[2]) + std::stoul(m[3]) + std::stoul(m[4]), cases);
}

// The cases of the table whose probe is one of `probes`.
inline std::size_t casesOf(const std::set<std::string> &probes)
{
    return static_cast<std::size_t>(std::count_if(suiteCases().begin(), suiteCases().end(),
                                                  [&](const Case &c) { return probes.count(c.probe) != 0; }));
}

// A folder of probes where kesthead ends wrong, kestpatch writes wrong bytes and
// kestreverse hangs; the others are the real ones.
class WrongProbes : public ::testing::Test {
protected:
    void SetUp() override
    {
        linkWrongProbes(dir.path());
    }
    TempDir dir{"kest-wrong-probes"};
};

// "{server}" in `text` as the test server's URL, "{port}" as its port.
inline std::string expandServer(const std::string &text)
{
    const std::string server = testServer().url; // root://127.0.0.1:PORT/
    const std::string port = splitUrl(server).port.value();
    return replaceAll(replaceAll(text, "{server}", server), "{port}", port);
}

} // namespace kest::test
