// The HTML report as a browser shows it: headless Chromium renders the report of a real
// run with failures to a picture and to its DOM, which must hold the verdicts, the bytes
// around a difference and the timeline of the calls.
#include "harness.hh"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

namespace kest::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HtmlReport, ChromiumRendersTheVerdictsTheDifferenceAndTheCalls)
{
    ASSERT_FALSE(findInPath("chromium").empty()) << "chromium is not installed: run ./scripts/install-deps tests";
    TempDir dir("kest-html");
    chmod(dir.path().c_str(), 0755);
    TempDir probes("kest-html-probes");
    linkProbes(probes.path(), {"kestpatch"}); // it writes wrong bytes
    const std::string page = dir.path() + "/report.html";
    // Every write the real probes make fails: kesttail's file does not grow.
    Outcome o = runKest({"--probes", probes.path(), "--html", page, "--only", "kesthead-5000-bytes,kestpatch,kesttail"},
                        {"KEST_FAULTS=Pwrite=-1"}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 1) << o.err;

    const std::string html = slurp(page);
    EXPECT_EQ(html.find("<script"), std::string::npos) << "no script";
    EXPECT_FALSE(std::regex_search(html, std::regex(R"((src|href)="(https?:|//))"))) << "nothing from elsewhere";

    TempDir profile("kest-chromium");
    Outcome dom = headlessChromium(profile.path(), {"--dump-dom"}, page);
    ASSERT_EQ(dom.status, 0) << dom.err.substr(0, 2000);
    const std::string &d = dom.out;
    EXPECT_NE(d.find("<h1>FAIL</h1>"), std::string::npos) << "the total verdict first";
    EXPECT_TRUE(std::regex_search(d, std::regex(R"(<td>kesthead-5000-bytes</td><td>kesthead</td><td class="PASS">PASS</td>)")));
    EXPECT_TRUE(std::regex_search(d, std::regex(R"(<td>kesttail-10000-bytes</td><td>kesttail</td><td class="FAIL"><a href="#case-kesttail-10000-bytes">FAIL</a></td>)")));
    // The wrong kestpatch writes zeros at 2048: the window holds that row, the bytes differ.
    const std::size_t failure = d.find("id=\"case-kestpatch-10000-bytes\"");
    ASSERT_NE(failure, std::string::npos) << d.substr(0, 3000);
    const std::string article = d.substr(failure, d.find("</article>", failure) - failure);
    EXPECT_NE(article.find("Around the first difference"), std::string::npos) << article;
    EXPECT_TRUE(std::regex_search(article, std::regex(R"(<tr><td>2048</td><td>00 <span class="diff">01</span> )"))) << article;
    EXPECT_TRUE(std::regex_search(article, std::regex(R"(</td><td>00 <span class="diff">00</span> <span class="diff">00</span> )")))
        << article;
    EXPECT_NE(article.find("10000 bytes seen, 10000 expected"), std::string::npos) << article;
    // kesttail's calls, each with its bar.
    const std::size_t tail = d.find("id=\"case-kesttail-10000-bytes\"");
    ASSERT_NE(tail, std::string::npos);
    const std::string calls = d.substr(tail, d.find("</article>", tail) - tail);
    EXPECT_NE(calls.find("Pwrite(fd="), std::string::npos) << calls;
    EXPECT_TRUE(std::regex_search(calls, std::regex(R"(<div class="bar"><span style="left:[0-9.]+%;width:[0-9.]+%"></span></div>)")))
        << "the calls on a timeline:\n" << calls;

    Outcome shot = headlessChromium(profile.path(), {"--screenshot=" + dir.path() + "/report.png"}, page);
    ASSERT_EQ(shot.status, 0) << shot.err.substr(0, 2000);
    const std::string png = slurp(dir.path() + "/report.png");
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_GT(png.size(), 20000u) << "a picture of the page";
}

} // namespace
} // namespace kest::test
