// What kest tells of itself: its manual page, its version and its bash completion.
#include "kest_end_to_end.hh"

#include <regex>

namespace kest::test {
namespace {

// The manual page lists every option of --help, and the statuses of a stopped run.
TEST(KestManual, ListsEveryOptionAndStatus)
{
    const std::string page = slurp(KEST_MANPAGE);
    ASSERT_FALSE(page.empty()) << KEST_MANPAGE;
    Outcome help = runKest({"--help"});
    const std::regex option(R"(\n  --([a-z][a-z-]*))");
    std::size_t options = 0;
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option); it != std::sregex_iterator();
         ++it, ++options) {
        std::string name; // as roff writes it: every '-' escaped
        for (char c : (*it)[1].str()) name += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_TRUE(page.find(".B \\-\\-" + name + "\n") != std::string::npos ||
                    page.find(".BI \\-\\-" + name + " ") != std::string::npos)
            << (*it)[1] << " is not in the manual page";
    }
    EXPECT_GE(options, 14u) << help.out;
    for (const char *must : {"\\-\\-cluster", "\\-\\-version", ".B 129, 130, 131, 143", "BEARER_TOKEN_FILE"})
        EXPECT_NE(page.find(must), std::string::npos) << must;
    EXPECT_EQ(page.find('@'), std::string::npos) << "a mark of the template was left";
}


TEST(Kest, VersionNamesTheXrootdClient)
{
    Outcome o = runKest({"--version"});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(std::regex_match(o.out, std::regex(R"(kest [0-9.]+ \(XRootD client v[0-9][0-9.]*\)\n)"))) << o.out;
}

// The bash completion, as bash runs it: options, case and probe names in a list, the
// configurations.
struct Completing {
    std::vector<std::string> words; // the command line, the last being completed
    std::string offers;             // what it offers, one per line
};

class BashCompletion : public ::testing::TestWithParam<Completing> {};

TEST_P(BashCompletion, OffersWhatFits)
{
    std::string words;
    for (const std::string &w : GetParam().words) words += " '" + w + "'";
    Command bash;
    bash.program = findInPath("bash");
    ASSERT_FALSE(bash.program.empty());
    bash.args = {"bash", "-c",
                 "source \"$1\"; COMP_WORDS=(" + words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _kest; "
                 "printf '%s\\n' \"${COMPREPLY[@]}\"",
                 "bash", KEST_COMPLETION};
    bash.env = environmentWith({});
    Outcome o = kest::run(bash, std::chrono::seconds(30));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, GetParam().offers);
}

INSTANTIATE_TEST_SUITE_P(
    Words, BashCompletion,
    ::testing::Values(Completing{{"kest", "--con"}, "--config\n"},
                      Completing{{"kest", "--config", "plain,pr"}, "plain,proxy\n"},
                      Completing{{"kest", "--only", "kesthead-0-bytes,kestpar"},
                                 "kesthead-0-bytes,kestpare\nkesthead-0-bytes,kestpare-new-file\n"
                                 "kesthead-0-bytes,kestpare-usage\n"},
                      Completing{{"kest", "--jobs", ""}, "\n"}));


} // namespace
} // namespace kest::test
