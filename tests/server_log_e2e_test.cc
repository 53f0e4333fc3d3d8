// What the server saw, end to end: a probe whose reads the client library quietly repeats
// after xrootd's sendfile failed passes, with the server's lines beside its case, in
// every report; --strict-server fails it.
#include "harness.hh"

#include <filesystem>
#include <fstream>
#include <regex>

namespace kest::test {
namespace {

using namespace std::chrono_literals;

// The probes, with kesthead the test-only program that shrinks a file under an open
// descriptor and reads it (see shrink_read_probe.cc): its cases pass, while the
// embedded server logs a failed sendfile for each read.
class WhatTheServerSaw : public ::testing::Test {
protected:
    void SetUp() override
    {
        linkProbes(probes.path(), {});
        std::filesystem::remove(probes.path() + "/kesthead");
        std::filesystem::create_symlink(KEST_SHRINK_READ_PROBE, probes.path() + "/kesthead");
    }
    std::vector<std::string> args(std::vector<std::string> more) const
    {
        std::vector<std::string> all = {"--probes", probes.path(), "--only", "kesthead-5000-bytes,kesthead-1025-bytes"};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
    TempDir probes{"kest-shrink-probes"};
};

TEST_F(WhatTheServerSaw, ACaseThatPassedWhileItsServerLoggedASendfileFailureSaysSo)
{
    Outcome o = runKest(args({}), {}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << "a server line alone fails nothing:\n" << o.out << o.err;
    for (const char *name : {"kesthead-5000-bytes", "kesthead-1025-bytes"}) {
        EXPECT_TRUE(std::regex_search(o.out, std::regex(std::string("\n") + name +
                                                        " +kesthead +PASS \\(server: [0-9]+ errors?\\) ")))
            << name << "\n" << o.out;
        // Its lines under its name in the block below the table, as xrootd wrote them.
        EXPECT_TRUE(std::regex_search(
            o.out, std::regex(std::string("\n  ") + name +
                              ":\n(    xrootd, sendfile failure: [0-9]{6} [0-9:]{8} [0-9]+ .*\n)*    xrootd, "
                              "sendfile failure: [^\n]*XrdLink: Unable to send file to [a-z]+\\.[0-9]+:[0-9]+@")))
            << name << "\n" << o.out;
    }
    EXPECT_NE(o.out.find("\nwhat the server saw:\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("no case named"), std::string::npos) << "every line names its probe:\n" << o.out;
}

TEST_F(WhatTheServerSaw, StrictServerFailsTheCaseNamingTheLines)
{
    Outcome o = runKest(args({"--strict-server"}), {}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(std::regex_search(o.out, std::regex("\nkesthead-5000-bytes +kesthead +FAIL \\(server: [0-9]+ errors?\\) ")))
        << o.out;
    EXPECT_TRUE(std::regex_search(
        o.out, std::regex("the server logged [0-9]+ lines while it ran: xrootd sendfile failure: [0-9]{6} ")))
        << o.out;
}

// The JSON report: the lines in the case's server_log, none in the target's.
const char *jsonScript = R"py(
import json, sys
d = json.load(sys.stdin)
assert d["server_log"] == [], d["server_log"]
assert len(d["cases"]) == 2, d["cases"]
for c in d["cases"]:
    assert c["verdict"] == "PASS", c
    assert c["server_log"], c["name"]
    for l in c["server_log"]:
        assert l["daemon"] == "xrootd" and l["pattern"] == "sendfile failure", l
    assert any("Unable to send file to" in l["line"] for l in c["server_log"]), c["server_log"]
    assert any("(sendfile failure)" in l["line"] for l in c["server_log"]), c["server_log"]
print("ok")
)py";

TEST_F(WhatTheServerSaw, JsonHasTheLinesInTheCasesServerLog)
{
    const std::string json = probes.path() + "/report.json";
    Outcome o = runKest(args({"--json"}), {}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.err;
    std::ofstream(json) << o.out;
    Command python;
    python.program = findInPath("python3");
    python.args = {"python3", "-c", jsonScript};
    python.env = environmentWith({});
    python.stdinPath = json;
    Outcome checked = kest::run(python, 60s);
    EXPECT_EQ(checked.out, "ok\n") << checked.err << o.out;
}

} // namespace
} // namespace kest::test
