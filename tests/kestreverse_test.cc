// kestreverse: chunked reads from the last block toward the start; stat before open.
#include "harness.hh"
#include "tools/text.hh"

namespace kest::test {
namespace {

using Reads = std::vector<std::pair<long long, long long>>; // (count, offset)

// A file size and the reads it must cause, in call order. The chunk at offset 0 is not read, so
// files of up to 8192 bytes expect no reads at all, only the calls around them.
struct ReverseSize {
    std::size_t size;
    Reads reads;
};

// The reads expected for 100000 bytes. Twelve full chunks make 98304, which leaves 1696 bytes for
// the first read; eleven full chunks follow, from offset 90112 down to 8192, so there are twelve
// reads in total.
Reads hundredThousand()
{
    Reads reads{{1696, 98304}};
    for (long long offset = 90112; offset >= 8192; offset -= 8192) reads.push_back({8192, offset});
    return reads;
}

class ReverseRead : public ::testing::TestWithParam<ReverseSize> {};

TEST_P(ReverseRead, ReadsEachChunkDownToOffset8192)
{
    const ReverseSize &c = GetParam();
    std::string url = uniqueFileUrl();
    writeRemote(url, indexFill(c.size));

    ProbeRun run = runProbe("kestreverse", {url, "extra"});

    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(run.outcome.err, "");
    EXPECT_EQ(run.outcome.out, "");
    const auto calls = run.probeCalls();
    // The three extra calls are Stat and Open before the reads and Close after them. This must
    // hold before the loop below, which indexes the calls by the expected count.
    ASSERT_EQ(calls.size(), c.reads.size() + 3) << ::testing::PrintToString(run.sequence());
    EXPECT_EQ(calls[0].name, "Stat");
    EXPECT_EQ(calls[0].fields.at("path"), url);
    EXPECT_EQ(calls[1].name, "Open");
    EXPECT_EQ(calls[1].num("oflag"), 0);
    EXPECT_EQ(calls[1].num("mode"), 0);
    Reads reads;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
        const Call &read = calls[2 + i];
        ASSERT_EQ(read.name, "Pread");
        // Each read must use the descriptor that Open returned.
        EXPECT_EQ(read.num("fd"), calls[1].num("result"));
        EXPECT_EQ(read.num("result"), read.num("count")) << "a healthy server returns every byte asked for";
        reads.push_back({read.num("count"), read.num("offset")});
    }
    // Comparing the lists as a whole checks the order too, so the same chunks read from front to
    // back would fail.
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(calls.back().name, "Close");
    EXPECT_TRUE(run.teardownRan);
    // The probe only reads, so the file must come back unchanged.
    EXPECT_TRUE(sameBytes(indexFill(c.size), readRemote(url)));
    removeRemote(url);
}

// The sizes sit around chunk borders. 8193 leaves a single byte in the last chunk, while 16384
// ends exactly on a border and must start with a full chunk at 8192, not with an empty read at
// 16384. For 20000 the last chunk starts at 16384 and holds 3616 bytes.
INSTANTIATE_TEST_SUITE_P(Sizes, ReverseRead,
                         ::testing::Values(ReverseSize{0, {}}, ReverseSize{5000, {}}, ReverseSize{8192, {}},
                                           ReverseSize{8193, {{1, 8192}}}, ReverseSize{16384, {{8192, 8192}}},
                                           ReverseSize{20000, {{3616, 16384}, {8192, 8192}}},
                                           ReverseSize{24576, {{8192, 16384}, {8192, 8192}}},
                                           ReverseSize{100000, hundredThousand()}),
                         [](const auto &info) { return "Bytes" + std::to_string(info.param.size); });

TEST(Reverse, MissingFileIsReportedWithoutAnOpen)
{
    std::string url = uniqueFileUrl("absent");
    ProbeRun run = runProbe("kestreverse", {url});
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 255);
    EXPECT_EQ(run.outcome.err, "error: file " + url + " does not exist!\n");
    // The failed Stat ends the run, so Open must not appear.
    EXPECT_EQ(run.sequence(), std::vector<std::string>{"Stat"});
}

// Faults a healthy server never gives, injected through the call tracer.
struct ReverseFault {
    const char *name;
    std::size_t size;
    // Call=result replaces the result of that call; call@N=result does so for the Nth such call
    // only, so Pread@2=0 leaves the first read alone.
    std::string faults;
    // The exit status as the parent process sees it, 0 to 255.
    int status;
    std::string err; // "{url}" stands for the file's URL
    std::vector<std::string> sequence;
};

class ReverseFaults : public ::testing::TestWithParam<ReverseFault> {};

TEST_P(ReverseFaults, EndWithTheirStatusAndMessage)
{
    const ReverseFault &c = GetParam();
    std::string url = uniqueFileUrl();
    writeRemote(url, indexFill(c.size));
    ProbeOptions options;
    options.faults = c.faults;
    ProbeRun run = runProbe("kestreverse", {url}, options);

    // The URL is made anew for each run, so the table can only hold a placeholder for it.
    const std::string err = replaceAll(c.err, "{url}", url);
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, c.status);
    EXPECT_EQ(run.outcome.err, err);
    EXPECT_EQ(run.outcome.out, "");
    EXPECT_EQ(run.sequence(), c.sequence);
    removeRemote(url);
}

// As many reads as a file of 100000 bytes needs, the one of 1696 bytes included.
const std::vector<std::string> twelveReads(12, "Pread");

// Joins lists of call names in order, so that the table can put twelveReads between single names:
// Stat and Open, the reads and Close give 15 entries.
std::vector<std::string> seq(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A read that returns 0 fails just like -1, and the message names the offset of that chunk; no
// Close follows. A short read of 1 byte in place of 1696 passes, and the remaining reads go on as
// usual. A failed close ends with the low eight bits of its result: -2 gives 254 and 3 stays 3.
INSTANTIATE_TEST_SUITE_P(
    Injected, ReverseFaults,
    ::testing::Values(
        ReverseFault{"FailedOpen", 20000, "Open=-1", 255, "error: failed to open {url}\n", {"Stat", "Open"}},
        ReverseFault{"ZeroAtFirstChunk", 20000, "Pread@1=0", 255, "error: read failed at offset 16384\n",
                     {"Stat", "Open", "Pread"}},
        ReverseFault{"ZeroAtLaterChunk", 100000, "Pread@2=0", 255, "error: read failed at offset 90112\n",
                     {"Stat", "Open", "Pread", "Pread"}},
        ReverseFault{"FailureAtLastChunk", 100000, "Pread@12=-1", 255, "error: read failed at offset 8192\n",
                     seq({{"Stat", "Open"}, twelveReads})},
        ReverseFault{"ShortReadIsAccepted", 100000, "Pread@1=1", 0, "", seq({{"Stat", "Open"}, twelveReads, {"Close"}})},
        ReverseFault{"CloseMinusOne", 20000, "Close=-1", 255, "error: close failed\nd with retc=-1",
                     {"Stat", "Open", "Pread", "Pread", "Close"}},
        ReverseFault{"CloseMinusTwo", 20000, "Close=-2", 254, "error: close failed\nd with retc=-2",
                     {"Stat", "Open", "Pread", "Pread", "Close"}},
        ReverseFault{"ClosePositive", 20000, "Close=3", 3, "error: close failed\nd with retc=3",
                     {"Stat", "Open", "Pread", "Pread", "Close"}},
        // Low eight bits of 256 are 0: a failed close must not end with status 0.
        ReverseFault{"CloseMultipleOf256", 5000, "Close=256", 255, "error: close failed\nd with retc=256",
                     {"Stat", "Open", "Close"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A URL's password and tokens never appear in what the probe prints.
struct SecretUrl {
    const char *name;
    std::string userPart; // inserted before the host
    std::string query;    // appended to the path
    // The same two parts as they must appear in the message, with only the secret value replaced.
    std::string shownUserPart, shownQuery;
    // When empty, the test also creates no file, so the run fails at Stat; otherwise the file
    // exists and the run gets as far as the injected failure.
    std::string faults;
    std::string message; // "{url}" stands for the URL as shown
};

class ReverseSecrets : public ::testing::TestWithParam<SecretUrl> {};

TEST_P(ReverseSecrets, AreNotEchoedInClear)
{
    const SecretUrl &c = GetParam();
    std::string plain = uniqueFileUrl("secret");         // root://127.0.0.1:PORT//name
    // Without the scheme, so that the user part can be put in front of the host.
    std::string hostAndPath = plain.substr(std::string("root://").size());
    std::string typed = "root://" + c.userPart + hostAndPath + c.query;
    std::string shown = "root://" + c.shownUserPart + hostAndPath + c.shownQuery;
    // The file must exist here, or Stat would fail first and the injected Open would never be
    // reached.
    if (!c.faults.empty()) writeRemote(plain, indexFill(100));

    ProbeOptions options;
    options.faults = c.faults;
    ProbeRun run = runProbe("kestreverse", {typed}, options);

    const std::string expected = replaceAll(c.message, "{url}", shown);
    ASSERT_EQ(run.outcome.end, Outcome::End::Exited) << describe(run.outcome);
    EXPECT_EQ(run.outcome.status, 255);
    EXPECT_EQ(run.outcome.err, expected);
    // Holds whatever the table says: a row whose expected text contained the secret by mistake
    // would still fail here.
    EXPECT_EQ(run.outcome.err.find("s3cr3t"), std::string::npos);
    if (!c.faults.empty()) removeRemote(plain);
}

// The rows also check what must stay readable: the user name, the parameter names, and an ordinary
// parameter after the secret one or before it.
INSTANTIATE_TEST_SUITE_P(
    Urls, ReverseSecrets,
    ::testing::Values(
        SecretUrl{"AuthzOnMissingFile", "", "?authz=s3cr3t&xrd.wantprot=unix", "", "?authz=REDACTED&xrd.wantprot=unix", "",
                  "error: file {url} does not exist!\n"},
        SecretUrl{"TokenOnMissingFile", "", "?x=1&access_token=s3cr3t", "", "?x=1&access_token=REDACTED", "",
                  "error: file {url} does not exist!\n"},
        SecretUrl{"PasswordOnFailedOpen", "kest:s3cr3t@", "", "kest:REDACTED@", "", "Open=-1",
                  "error: failed to open {url}\n"},
        SecretUrl{"BothOnFailedOpen", "kest:s3cr3t@", "?XrdToken=s3cr3t", "kest:REDACTED@", "?XrdToken=REDACTED",
                  "Open=-1", "error: failed to open {url}\n"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace kest::test
