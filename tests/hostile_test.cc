// Hostile URLs: every probe, and kest, given URLs that are empty where a host belongs,
// 100 KB long, full of control bytes or broken UTF-8, of the wrong scheme, climbing out
// of the export with "..", on IPv6 where the server listens on IPv4 only, on ports that
// cannot exist, or carrying passwords and tokens. Each run must end within seconds,
// with a status from its program's table, never by a crash, show no secret, and write
// nothing outside the test server's export: not beside the export in the server's
// folder, not in the folder it was started in, not where a climbing path points.
#include "harness.hh"

#include "redact.hh"
#include "tools/text.hh"
#include "tools/url.hh"
#include "services/xrootd_server.hh"

#include <XrdCl/XrdClURL.hh>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace kest::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> allProbes = probeNames();

// Every secret in the tables holds this word, and no output may.
const std::string secret = "kestSECRET";

// A hang is a failure of the test, not a ctest timeout: the probes end in well under
// a second on loopback, and the client's own waits are bounded (see runProbe); kest
// gives up on a service it cannot reach in about as long.
constexpr std::chrono::seconds probeHangLimit{20 * slowness};
constexpr std::chrono::seconds kestHangLimit{10 * slowness};

const std::string hundredKB(100000, 'k');

// How a run must end.
enum class Expect {
    Usage,     // 22 and the usage line, before any call on the file
    OpenFails, // the probe's first call (the open; kestreverse's stat) fails: 255 and its message
    Runs,      // the file (made beforehand) is opened and driven through the whole pattern
    InTable,   // a status from the probe's table; what the client library makes of the URL decides
};

struct HostileUrl {
    const char *name;
    std::string url; // {server} root://127.0.0.1:PORT, {port} PORT, {tag} unique to the run
    Expect expect;
};

// The URL with its placeholders filled in.
std::string expand(std::string url, const std::string &tag)
{
    const std::string server = testServer().url.substr(0, testServer().url.size() - 1); // without the final '/'
    const std::string port = splitUrl(server).port.value();
    const std::pair<std::string, std::string> fills[] = {
        {"{server}", server},
        {"{port}", port},
        {"{port+2^32}", std::to_string(4294967296LL + std::stoll(port))},
        {"{tag}", tag}};
    for (const auto &[key, value] : fills) url = replaceAll(url, key, value);
    return url;
}

const HostileUrl hostileUrls[] = {
    // No host.
    {"EmptyHost", "root:///kest-hostile-{tag}", Expect::OpenFails},
    {"EmptyHostWithPort", "root://:{port}//kest-hostile-{tag}", Expect::OpenFails},
    // 100 KB: a path the server refuses, a host name no resolver takes, a query the
    // server ignores, a user name it does not check.
    {"LongPath", "{server}//kest-hostile-{tag}-" + hundredKB, Expect::OpenFails},
    {"LongHost", "root://" + hundredKB + ":{port}//kest-hostile-{tag}", Expect::OpenFails},
    {"LongQuery", "{server}//kest-hostile-{tag}?kest.pad=" + hundredKB, Expect::Runs},
    {"LongUserName", "root://" + hundredKB + ":" + secret + "@127.0.0.1:{port}//kest-hostile-{tag}", Expect::Runs},
    // Control bytes and broken UTF-8 in the path are file name bytes like any other ...
    {"PathSOH", "{server}//kest-hostile-{tag}-\x01-x", Expect::Runs},
    {"PathESC", "{server}//kest-hostile-{tag}-\x1b[2J-x", Expect::Runs},
    {"PathDEL", "{server}//kest-hostile-{tag}-\x7f-x", Expect::Runs},
    {"PathNewline", "{server}//kest-hostile-{tag}-\n-x", Expect::Runs},
    {"PathTab", "{server}//kest-hostile-{tag}-\t-x", Expect::Runs},
    {"PathInvalidUtf8", "{server}//kest-hostile-{tag}-\xff\xfe\xc3\x28-x", Expect::Runs},
    {"PathSpaces", "{server}//kest hostile {tag} x", Expect::Runs},
    {"PathEncodedClimb", "{server}//kest-hostile-{tag}%2F..%2F..%2Fkest-escape", Expect::Runs},
    {"PathFragment", "{server}//kest-hostile-{tag}#fragment", Expect::Runs},
    // ... and make a host that names nothing.
    {"HostSOH", "root://127.0.0\x01.1:{port}//kest-hostile-{tag}", Expect::OpenFails},
    {"HostESC", "root://127.0.0\x1b.1:{port}//kest-hostile-{tag}", Expect::OpenFails},
    {"HostDEL", "root://127.0.0.1\x7f:{port}//kest-hostile-{tag}", Expect::OpenFails},
    {"HostNewline", "root://127.0.0.1\n:{port}//kest-hostile-{tag}", Expect::OpenFails},
    {"HostTab", "root://127.0.0.1\t:{port}//kest-hostile-{tag}", Expect::OpenFails},
    {"HostInvalidUtf8", "root://127.0.0\xff.1:{port}//kest-hostile-{tag}", Expect::OpenFails},
    {"HostSpace", "root://127.0.0.1 x:{port}//kest-hostile-{tag}", Expect::OpenFails},
    // HTTP goes through the client library's plug-in, to a port that speaks XRootD.
    {"SchemeHttpToXrootd", "http://127.0.0.1:{port}//kest-hostile-{tag}", Expect::OpenFails},
    {"SchemeDavsToNothing", "davs://127.0.0.1:1//kest-hostile-{tag}", Expect::OpenFails},
    // Not a remote URL: refused before the POSIX layer could open a local file.
    {"SchemeFile", "file:///tmp/kest-escape-{tag}", Expect::Usage},
    {"PlainPath", "kest-escape-{tag}", Expect::Usage},
    {"SchemeXrootd", "xrootd://127.0.0.1:{port}//kest-escape-{tag}", Expect::Usage},
    {"SchemeOneSlash", "root:/kest-escape-{tag}", Expect::Usage},
    {"SchemeNoColon", "root//127.0.0.1:{port}//kest-escape-{tag}", Expect::Usage},
    {"LeadingSpace", " root://127.0.0.1:{port}//kest-escape-{tag}", Expect::Usage},
    // Climbing out of the export: the server refuses.
    {"ClimbToEtc", "{server}//../../etc/kest-escape-{tag}", Expect::OpenFails},
    {"ClimbToTmp", "{server}//a/../../../tmp/kest-escape-{tag}", Expect::OpenFails},
    {"ClimbOneLevel", "{server}//../kest-escape-{tag}", Expect::OpenFails},
    // IPv6: the server listens on IPv4 only.
    {"Ipv6WithPort", "root://[::1]:{port}//kest-hostile-{tag}", Expect::OpenFails},
    {"Ipv6WithoutPort", "root://[::1]//kest-hostile-{tag}", Expect::OpenFails},
    {"Ipv6Unclosed", "root://[::1//kest-hostile-{tag}", Expect::OpenFails},
    {"Ipv6Unbracketed", "root://::1:{port}//kest-hostile-{tag}", Expect::OpenFails},
    {"Ipv4MappedIpv6", "root://[::ffff:127.0.0.1]:{port}//kest-hostile-{tag}", Expect::InTable},
    // Ports that cannot exist, or that the client library reads its own way.
    {"Port0", "root://127.0.0.1:0//kest-hostile-{tag}", Expect::OpenFails},
    {"Port99999", "root://127.0.0.1:99999//kest-hostile-{tag}", Expect::OpenFails},
    {"PortNotANumber", "root://127.0.0.1:http//kest-hostile-{tag}", Expect::OpenFails},
    {"PortNegative", "root://127.0.0.1:-1//kest-hostile-{tag}", Expect::OpenFails},
    {"PortPast32Bits", "root://127.0.0.1:{port+2^32}//kest-hostile-{tag}", Expect::InTable},
    {"PortWithPlus", "root://127.0.0.1:+{port}//kest-hostile-{tag}", Expect::InTable},
    // Nothing listens there.
    {"NothingListening", "root://127.0.0.1:1//kest-hostile-{tag}", Expect::OpenFails},
    {"TlsOnPlainServer", "roots://127.0.0.1:{port}//kest-hostile-{tag}", Expect::OpenFails},
    {"NoPath", "root://127.0.0.1:{port}", Expect::OpenFails},
    {"RelativePath", "root://127.0.0.1:{port}/kest-hostile-{tag}", Expect::OpenFails},
    // Users and passwords with odd characters; secrets that must stay hidden.
    {"UserOddCharacters", "root://us er;%:" + secret + " ;%@127.0.0.1:{port}//kest-hostile-{tag}", Expect::Runs},
    {"PasswordWithAt", "root://kestuser:pw@" + secret + "@127.0.0.1:{port}//kest-hostile-{tag}", Expect::OpenFails},
    {"EmptyUser", "root://:" + secret + "@127.0.0.1:{port}//kest-hostile-{tag}", Expect::OpenFails},
    {"SecretsUnreachable",
     "root://kestuser:" + secret + "@127.0.0.1:1//kest-hostile-{tag}?authz=" + secret + "&scitoken=" + secret,
     Expect::OpenFails},
    {"SecretsClimbing", "root://kestuser:" + secret + "@127.0.0.1:{port}//../kest-escape-{tag}?access_token=" + secret,
     Expect::OpenFails},
    {"PasswordWithQuestionMark", "root://kestuser:pw?" + secret + "@127.0.0.1:1//kest-hostile-{tag}", Expect::OpenFails},
    {"LoginTokenAfterSecondQuestionMark", "root://127.0.0.1:1//kest-hostile-{tag}?a=b?" + secret, Expect::OpenFails},
    {"SecretsServed", "root://kestuser:" + secret + "@127.0.0.1:{port}//kest-hostile-{tag}?authz=" + secret,
     Expect::Runs},
    // Queries with odd values: the server ignores what it does not know.
    {"QueryOdd", "{server}//kest-hostile-{tag}?&&==&=x&authz=&xrd.wantprot=nosuch&oss.asize=-1", Expect::Runs},
    {"QueryClimbing", "{server}//kest-hostile-{tag}?oss.cgroup=../../kest-escape-{tag}&tried=../x", Expect::Runs},
    {"QueryOnly", "{server}//?kest-hostile-{tag}", Expect::InTable}, // the export's root folder
};

// Every file and folder below `root`, relative to it, except the subtree `skip`.
std::set<std::string> tree(const std::string &root, const std::string &skip = "")
{
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = it->path().lexically_relative(root).string();
        if (!skip.empty() && (rel == skip || rel.rfind(skip + "/", 0) == 0)) {
            it.disable_recursion_pending();
            continue;
        }
        names.insert(rel);
    }
    return names;
}

// Whether `path` lies strictly below `folder`, by its name alone.
bool inside(const fs::path &path, const fs::path &folder)
{
    auto rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

// Whether something is at `path`; a name the file system cannot even hold is nothing.
bool present(const fs::path &path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Where a URL's path could land if someone resolved its ".." naively: against the
// export, against the server's folder, and against the local root.
std::vector<fs::path> landingPlaces(const std::string &urlPath, const TestServer &server)
{
    std::string rel = urlPath;
    while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
    return {(fs::path(server.data) / rel).lexically_normal(), (fs::path(server.folder) / rel).lexically_normal(),
            (fs::path("/") / rel).lexically_normal()};
}

// Everything in `folder` (not below) whose name holds `tag`.
std::vector<std::string> namesWith(const std::string &folder, const std::string &tag)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec))
        if (entry.path().filename().string().find(tag) != std::string::npos) found.push_back(entry.path().string());
    return found;
}

class HostileProbeUrl : public ::testing::TestWithParam<std::tuple<std::string, HostileUrl>> {};

TEST_P(HostileProbeUrl, EndsInItsTableAndWritesNothingOutsideTheExport)
{
    const auto &[probe, c] = GetParam();
    const ProbeInfo &row = *findProbe(probe);
    const TestServer &server = testServer();
    ASSERT_FALSE(server.folder.empty()) << "the test server's folder is not known (state log " << server.log << ")";
    const std::string tag = probe + "-" + c.name + "-" + std::to_string(getpid());
    const std::string url = expand(c.url, tag);
    XrdCl::URL parsed(url);
    const fs::path landing = fs::path(server.data + "/" + parsed.GetPath()).lexically_normal();

    constexpr std::uint64_t fileSize = 20000; // more than two of kestreverse's blocks
    if (c.expect == Expect::Runs) {
        ASSERT_NO_THROW(writeRemote(url, mod255Fill(fileSize)));
    }
    const auto serverOwnBefore = tree(server.folder, "data");

    TempDir workdir("kest-hostile-wd");
    ProbeOptions options;
    options.workdir = workdir.path();
    options.limit = probeHangLimit;
    ProbeRun run = runProbe(probe, {url}, options);
    const Outcome &o = run.outcome;
    const std::vector<std::string> sequence = run.sequence();
    const bool opened = !run.probeCalls().empty() && run.probeCalls()[0].name == "Open" &&
                        run.probeCalls()[0].num("result") >= 0;

    // It ended by itself, as its row in the probe table allows, without a crash: by a
    // signal only when a run of it ends so, and then only after its open succeeded; with
    // one of its statuses, or with a failed close's result after its message saying so.
    ASSERT_NE(o.end, Outcome::End::TimedOut) << "still running after " << probeHangLimit.count() << " s: " << describe(o);
    if (o.end == Outcome::End::Signaled) {
        EXPECT_EQ(row.runEnd.kind, Ending::Kind::Signal) << probe << " never ends by a signal: " << describe(o);
        EXPECT_EQ(o.signal, row.runEnd.value) << describe(o);
        EXPECT_TRUE(opened) << probe << " ends by a signal only after its open succeeded: " << describe(o);
    } else {
        ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
        const std::string closing = row.closeFailure.substr(0, row.closeFailure.find("{rc}"));
        const bool closeFailure = !closing.empty() && o.err.find(closing) != std::string::npos;
        EXPECT_TRUE(row.statuses.count(o.status) || closeFailure)
            << "status " << o.status << " is not in " << probe << "'s table: " << describe(o);
    }
    EXPECT_EQ(o.out, "") << describe(o);
    EXPECT_EQ(o.err.find(secret), std::string::npos) << "a secret is shown: " << describe(o);

    switch (c.expect) {
    case Expect::Usage:
        EXPECT_EQ(o.end, Outcome::End::Exited);
        EXPECT_EQ(o.status, ProbeInfo::usageStatus) << describe(o);
        EXPECT_EQ(o.err, row.usageLine());
        EXPECT_TRUE(sequence.empty()) << "no call may be made on the file";
        break;
    case Expect::OpenFails:
        EXPECT_EQ(o.end, Outcome::End::Exited);
        EXPECT_EQ(o.status, ProbeInfo::openFailureStatus) << describe(o);
        EXPECT_EQ(o.err, row.openFailureMessage(redactUrl(url)));
        EXPECT_EQ(sequence, std::vector<std::string>{row.firstCall});
        break;
    case Expect::Runs:
        if (row.runEnd.kind == Ending::Kind::Signal) {
            EXPECT_EQ(o.end, Outcome::End::Signaled) << describe(o);
            EXPECT_EQ(o.signal, row.runEnd.value) << describe(o);
        } else {
            EXPECT_EQ(o.end, Outcome::End::Exited);
            EXPECT_EQ(o.status, row.runEnd.value) << describe(o);
            EXPECT_EQ(o.err, row.runMessage(fileSize));
        }
        EXPECT_TRUE(opened || row.firstCall != "Open") << "the open succeeded";
        // The probe's writes went to the file named as typed, inside the export.
        ASSERT_TRUE(fs::is_regular_file(landing)) << landing;
        EXPECT_EQ(fs::file_size(landing), row.sizeAfter.of(fileSize)) << landing;
        break;
    case Expect::InTable: break;
    }

    // Nothing beside the export in the server's folder, nothing where the path would
    // climb to, nothing in the folder the probe started in or in /tmp.
    EXPECT_EQ(tree(server.folder, "data"), serverOwnBefore) << "the server's folder outside its export changed";
    for (const fs::path &place : landingPlaces(parsed.GetPath(), server)) {
        if (place.filename().string().find(tag) != std::string::npos && !inside(place, server.data)) {
            EXPECT_FALSE(present(place)) << "something landed at " << place;
        }
    }
    EXPECT_EQ(listDirectory(workdir.path()), std::vector<std::string>{}) << "the probe wrote in its working folder";
    EXPECT_EQ(namesWith("/tmp", tag), std::vector<std::string>{});
    EXPECT_EQ(namesWith("/etc", tag), std::vector<std::string>{});

    // The file a run made, wherever in the export it went.
    std::error_code ec;
    if (inside(landing, server.data) && fs::is_regular_file(landing, ec)) fs::remove(landing, ec);
    for (const std::string &made : namesWith(server.data, tag)) fs::remove_all(made, ec);
}

INSTANTIATE_TEST_SUITE_P(AllProbes, HostileProbeUrl,
                         ::testing::Combine(::testing::ValuesIn(allProbes), ::testing::ValuesIn(hostileUrls)),
                         [](const auto &info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

// kest refuses a directory URL it cannot use before anything runs: status 2 and one
// line that says why, with no secret in it.
struct BadDirectory {
    const char *name;
    std::string url; // placeholders as above
    const char *why; // the reason given, from checkDirectoryUrl
};

const BadDirectory badDirectories[] = {
    {"EmptyHost", "root:///kest-hostile/", "the URL names no host"},
    {"EmptyHostWithPort", "root://:{port}//kest-hostile/", "the URL names no host"},
    {"Long", "{server}//" + hundredKB + "/", "bytes long, more than 16384"},
    {"LongHost", "root://" + std::string(300, 'h') + ":{port}//kest-hostile/", "the host name is 300 bytes long"},
    {"LongDirectory", "{server}//" + std::string(5000, 'd') + "/", "the directory path is 5002 bytes long"},
    {"PathSOH", "{server}//kest\x01hostile/", "control characters"},
    {"PathESC", "{server}//kest\x1b[2Jhostile/", "control characters"},
    {"PathDEL", "{server}//kest\x7fhostile/", "control characters"},
    {"PathNewline", "{server}//kest\nhostile/", "control characters"},
    {"PathTab", "{server}//kest\thostile/", "control characters"},
    {"PathC1Control", "{server}//kest\xc2\x9b" "2Jhostile/", "control characters"},
    {"HostNewline", "root://127.0.0.1\n:{port}//kest-hostile/", "control characters"},
    {"HostTab", "root://127.0.0.1\t:{port}//kest-hostile/", "control characters"},
    {"PathInvalidUtf8", "{server}//kest\xff\xfehostile/", "not valid UTF-8"},
    {"PathOverlongUtf8", "{server}//kest\xc0\xafhostile/", "not valid UTF-8"},
    {"PathSurrogate", "{server}//kest\xed\xa0\x80hostile/", "not valid UTF-8"},
    {"HostSpace", "root://127.0.0.1 x:{port}//kest-hostile/", "no host name has"},
    {"SchemeHttp", "http://127.0.0.1:{port}//kest-hostile/", "the scheme must be root://"},
    {"SchemeFile", "file:///tmp/kest-escape/", "the scheme must be root://"},
    {"PlainPath", "/tmp/kest-escape/", "not a URL"},
    {"SchemeXrootd", "xrootd://127.0.0.1:{port}//kest-hostile/", "not xrootd://"},
    {"SchemeOneSlash", "root:/kest-escape/", "not a URL"},
    {"ClimbToEtc", "{server}//../../etc/kest-escape/", "'..' component"},
    {"ClimbToTmp", "{server}//a/../../../tmp/kest-escape/", "'..' component"},
    {"ClimbAtEnd", "{server}//kest-hostile/..", "'..' component"},
    {"Ipv6Unclosed", "root://[::1//kest-hostile/", "closing ']'"},
    {"Ipv6NotHex", "root://[::zz]:{port}//kest-hostile/", "not an IPv6 address"},
    {"Ipv6Unbracketed", "root://::1:{port}//kest-hostile/", "the URL names no host"},
    {"Ipv6TrailingJunk", "root://[::1]x:{port}//kest-hostile/", "other than :port"},
    {"Port0", "root://127.0.0.1:0//kest-hostile/", "the port must be a number from 1 to 65535"},
    {"Port99999", "root://127.0.0.1:99999//kest-hostile/", "the port must be a number from 1 to 65535"},
    {"PortPast32Bits", "root://127.0.0.1:{port+2^32}//kest-hostile/", "the port must be a number from 1 to 65535"},
    {"PortWithPlus", "root://127.0.0.1:+{port}//kest-hostile/", "the port must be a number from 1 to 65535"},
    {"PortEmpty", "root://127.0.0.1://kest-hostile/", "the port must be a number from 1 to 65535"},
    {"NoPath", "root://127.0.0.1:{port}", "the URL names no directory"},
    {"RootSlashOnly", "root://127.0.0.1:{port}/", "the URL names no directory"},
    {"RelativePath", "root://127.0.0.1:{port}/kest-hostile/", "not an absolute path"},
    {"QueryWithoutPath", "root://127.0.0.1:{port}?authz=" + secret, "the URL names no directory"},
    {"PasswordWithAt", "root://kestuser:pw@" + secret + "@127.0.0.1:{port}//kest-hostile/", "more than one '@'"},
    {"EmptyUser", "root://:" + secret + "@127.0.0.1:{port}//kest-hostile/", "names no user"},
    {"PasswordWithQuestionMark", "root://kestuser:pw?" + secret + "@127.0.0.1:{port}//kest-hostile/", "holds a '?'"},
    {"SecondQuestionMark", "{server}//kest-hostile/?authz=" + secret + "?" + secret, "a second '?'"},
    {"LoginToken", "{server}//kest-hostile/?a=b?" + secret, "a second '?'"},
};

class HostileKestUrl : public ::testing::TestWithParam<BadDirectory> {};

TEST_P(HostileKestUrl, IsRefusedWithStatus2AndOneLine)
{
    const BadDirectory &c = GetParam();
    const std::string url = expand(c.url, "kest");
    Outcome o = runKest({url}, {}, kestHangLimit);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2) << describe(o);
    EXPECT_EQ(o.err.rfind("kest: cannot use ", 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << "one line: " << o.err;
    EXPECT_NE(o.err.find(c.why), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find(secret), std::string::npos) << "a secret is shown: " << o.err;
    EXPECT_EQ(o.out, "");
}

INSTANTIATE_TEST_SUITE_P(BadDirectories, HostileKestUrl, ::testing::ValuesIn(badDirectories),
                         [](const auto &info) { return std::string(info.param.name); });

// URLs that are well formed but lead nowhere: kest's check before the cases fails, once,
// within seconds, with status 2 and one line, and no secret in it.
struct Nowhere {
    const char *name;
    std::string url;
};

const Nowhere nowheres[] = {
    {"NothingListening", "root://127.0.0.1:1//kest-hostile/"},
    {"Ipv6ToAnIpv4Server", "root://[::1]:{port}//kest-hostile/"},
    {"Ipv6WithoutPort", "root://[::1]//kest-hostile/"},
    {"SecretsToNothing", "root://kestuser:" + secret + "@127.0.0.1:1//kest-hostile/?authz=" + secret + "&my.token=" + secret},
};

class UnreachableKestUrl : public ::testing::TestWithParam<Nowhere> {};

TEST_P(UnreachableKestUrl, FailsItsCheckWithinSeconds)
{
    const std::string url = expand(GetParam().url, "kest");
    ASSERT_EQ(checkDirectoryUrl(url), "") << "the URL itself is fine";
    Outcome o = runKest({url}, {}, kestHangLimit);
    ASSERT_EQ(o.end, Outcome::End::Exited) << "kest must give up within " << kestHangLimit.count() << " s: " << describe(o);
    EXPECT_EQ(o.status, 2) << describe(o);
    EXPECT_EQ(o.err.rfind("kest: ", 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << "one line: " << o.err;
    EXPECT_EQ(o.err.find(secret), std::string::npos) << "a secret is shown: " << o.err;
    EXPECT_EQ(o.out, "");
}

INSTANTIATE_TEST_SUITE_P(Nowhere, UnreachableKestUrl, ::testing::ValuesIn(nowheres),
                         [](const auto &info) { return std::string(info.param.name); });

// The check accepts what a directory URL may look like.
TEST(DirectoryUrl, AcceptsEveryUsableForm)
{
    for (const std::string &url : std::vector<std::string>{
             "root://127.0.0.1:1094//scratch/kest/", "xroot://data01.example.org//scratch/kest",
          "roots://[::1]:1094//tmp/", "xroots://[fe80::1%eth0]:1094//tmp/", "root://[::ffff:127.0.0.1]:1//d/",
          "root://user:pw@host:1//d/?authz=t&x.token=u", "root://user@host//d/", "root://host//a b/c d/",
          "root://host//d/\xc3\xa9t\xc3\xa9/", "root://host//d/?", "root://host:65535//d/./e/",
          "root://host//" + std::string(maxDirectoryBytes - 1, 'd')})
        EXPECT_EQ(checkDirectoryUrl(url), "") << url;
}

// How a URL is shown: one line, secrets hidden, cut when long.
TEST(DisplayUrl, IsOneSafeLine)
{
    struct Shown {
        std::string url, shown;
    };
    for (const Shown &s : std::vector<Shown>{
             {"root://h//d/", "root://h//d/"},
             {"root://u:pw@h//d/?authz=a&b.token=c&k=v", "root://u:REDACTED@h//d/?authz=REDACTED&b.token=REDACTED&k=v"},
             {"root://h//d/?a=b?login&k=v", "root://h//d/?a=b?REDACTED&k=v"},
             {"root://h//d/?a=b?login?more", "root://h//d/?a=b?REDACTED"},
             {"root://h//a\nb\tc\rd\x01\x7f/", "root://h//a\\nb\\tc\\rd\\x01\\x7F/"},
             {"root://h//\xff\xc3\x28\xc2\x85/", "root://h//\\xFF\\xC3(\\u0085/"},
             {"root://h//\xc3\xa9/", "root://h//\xc3\xa9/"},
             // Secrets as the client library reads them, where redactUrl reads otherwise.
             {"root://u:pw?x@h//d/?authz=s", "root://u:REDACTED@h//d/?authz=REDACTED"},
             {"u:pw@h//d/", "u:REDACTED@h//d/"},
             {"root://u:p@ss@h//d/", "root://u:REDACTED@h//d/"},
             // What the escapes make of the line is read again: a tab shown as "\t"
             // before "oken" makes a token parameter of the line as shown.
             {"root://h//d/?p\token=def&k=v", "root://h//d/?p\\token=REDACTED&k=v"},
         })
        EXPECT_EQ(displayUrl(s.url), s.shown) << s.url;

    std::string shown = displayUrl("root://u:" + secret + "@h//" + hundredKB + "/?authz=" + secret);
    EXPECT_LE(shown.size(), 240u);
    EXPECT_EQ(shown.rfind("root://u:REDACTED@h//", 0), 0u) << shown;
    EXPECT_NE(shown.find("bytes ...]"), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 16), "/?authz=REDACTED") << shown;
    EXPECT_EQ(shown.find(secret), std::string::npos);
    // A cut never splits an escape or a UTF-8 character.
    shown = displayUrl(std::string(150, '\n') + std::string(150, '\xe2') + "\xc3\xa9", 101);
    EXPECT_TRUE(validUtf8(shown)) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos);
    EXPECT_EQ(shown.rfind("\\n", 0), 0u);
}

} // namespace
} // namespace kest::test
