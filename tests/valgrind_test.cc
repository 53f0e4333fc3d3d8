// Each probe under valgrind's memcheck, against the test server, as kest runs it (with
// the call tracer preloaded).
//
// What fails a probe's run: a memory error (invalid read or write, use of an
// uninitialised value, bad free, ...) with any frame of any of its stacks in this
// project's probe code (probes/, frame/, trace/), and a definite leak allocated there.
// Errors and leaks entirely inside the XRootD libraries or libc are not ours to fix:
// they are printed with the test's output but do not fail it.
#include "harness.hh"
#include "cases/cases.hh"

#include "run/trace_file.hh"
#include "services/xrootd_server.hh"
#include "tools/text.hh"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <thread>

namespace kest::test {
namespace {

// One frame of a valgrind stack, as its XML output gives it.
struct Frame {
    std::string obj, fn, dir, file, line;
};

// One error or leak record: its kind ("InvalidRead", "Leak_DefinitelyLost", ...), the
// description, and its stacks: where it happened, then where the memory or value
// involved came from (allocated, freed, created).
struct MemcheckError {
    std::string kind, what;
    std::vector<std::vector<Frame>> stacks;
};

std::string unescapeXml(std::string s)
{
    static const std::pair<const char *, char> entities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    for (const auto &[entity, c] : entities) s = replaceAll(s, entity, std::string(1, c));
    return s;
}

// The text of the first <tag>...</tag> in [from, to) of `xml`; empty when there is none.
std::string element(const std::string &xml, const std::string &tag, std::size_t from = 0,
                    std::size_t to = std::string::npos)
{
    std::size_t open = xml.find("<" + tag + ">", from);
    if (open == std::string::npos || open >= to) return "";
    open += tag.size() + 2;
    std::size_t close = xml.find("</" + tag + ">", open);
    if (close == std::string::npos || close > to) return "";
    return unescapeXml(xml.substr(open, close - open));
}

// The complete <error> records of valgrind's XML output (protocol 4). A run that ended
// by SIGKILL may have its output cut short: an unfinished record is left out.
std::vector<MemcheckError> parseMemcheckXml(const std::string &xml)
{
    std::vector<MemcheckError> errors;
    for (std::size_t at = xml.find("<error>"); at != std::string::npos; at = xml.find("<error>", at + 1)) {
        std::size_t end = xml.find("</error>", at);
        if (end == std::string::npos) break;
        MemcheckError e;
        e.kind = element(xml, "kind", at, end);
        e.what = element(xml, "what", at, end);
        if (e.what.empty()) e.what = element(xml, "text", at, end); // leaks: <xwhat><text>
        for (std::size_t st = xml.find("<stack>", at); st != std::string::npos && st < end;
             st = xml.find("<stack>", st + 1)) {
            std::size_t stEnd = std::min(xml.find("</stack>", st), end);
            std::vector<Frame> frames;
            for (std::size_t f = xml.find("<frame>", st); f != std::string::npos && f < stEnd;
                 f = xml.find("<frame>", f + 1)) {
                std::size_t fend = xml.find("</frame>", f);
                frames.push_back(Frame{element(xml, "obj", f, fend), element(xml, "fn", f, fend),
                                       element(xml, "dir", f, fend), element(xml, "file", f, fend),
                                       element(xml, "line", f, fend)});
            }
            e.stacks.push_back(frames);
        }
        errors.push_back(e);
        at = end;
    }
    return errors;
}

// Whether the frame lies in the probes' own source: a probe, the frame headers, the tracer.
bool inOurCode(const Frame &f, const std::string &sourceDir)
{
    for (const char *part : {"/probes", "/frame", "/trace"}) {
        std::string dir = sourceDir + part;
        if (f.dir == dir || f.dir.rfind(dir + "/", 0) == 0) return true;
    }
    return false;
}

// Whether the record fails the run: a leak only when it is definite and allocated by our
// code, any other error when our code is anywhere in its stacks.
bool failsTheRun(const MemcheckError &e, const std::string &sourceDir)
{
    bool ours = false;
    for (const auto &stack : e.stacks)
        for (const Frame &f : stack) ours = ours || inOurCode(f, sourceDir);
    if (e.kind.rfind("Leak_", 0) == 0) return ours && e.kind == "Leak_DefinitelyLost";
    return ours;
}

std::string describeError(const MemcheckError &e)
{
    std::ostringstream s;
    s << e.kind << ": " << e.what << "\n";
    for (std::size_t i = 0; i < e.stacks.size(); ++i) {
        if (i > 0) s << "  from:\n";
        for (const Frame &f : e.stacks[i]) {
            s << "    " << (f.fn.empty() ? "?" : f.fn);
            if (!f.file.empty()) s << " (" << f.dir << "/" << f.file << ":" << f.line << ")";
            else s << " [" << f.obj << "]";
            s << "\n";
        }
    }
    return s.str();
}

// The classification on records shaped as valgrind writes them.
struct Classified {
    const char *name;
    std::string record;
    bool fails;
};

std::string frameXml(const std::string &fn, const std::string &dir, const std::string &file)
{
    return "<frame><ip>0x1</ip><obj>/usr/lib/x86_64-linux-gnu/libXrdCl.so.3</obj><fn>" + fn + "</fn>" +
           (dir.empty() ? "" : "<dir>" + dir + "</dir><file>" + file + "</file><line>7</line>") + "</frame>";
}

std::string errorXml(const std::string &kind, const std::string &stacks)
{
    return "<error><unique>0x0</unique><tid>1</tid><kind>" + kind + "</kind><what>w</what>" + stacks + "</error>";
}

const std::string src = "/src/kest";

class MemcheckRecords : public ::testing::TestWithParam<Classified> {};

TEST_P(MemcheckRecords, FailOnlyWhenOurCodeIsInvolved)
{
    const Classified &c = GetParam();
    std::vector<MemcheckError> errors = parseMemcheckXml("<valgrindoutput>" + c.record + "</valgrindoutput>");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(failsTheRun(errors[0], src), c.fails) << describeError(errors[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MemcheckRecords,
    ::testing::Values(
        Classified{"ReadInsideXrootdOnly",
                   errorXml("InvalidRead", "<stack>" + frameXml("XrdCl::Stream::Send", "", "") +
                                               frameXml("start_thread", "/build/glibc/nptl", "pthread.c") + "</stack>"),
                   false},
        Classified{"ReadCalledFromAProbe",
                   errorXml("InvalidRead", "<stack>" + frameXml("XrdPosixXrootd::Pread", "", "") +
                                               frameXml("main", src + "/probes", "kesthead.cc") + "</stack>"),
                   true},
        Classified{"UninitialisedValueMadeInTheFrame",
                   errorXml("UninitCondition", "<stack>" + frameXml("XrdCl::Send", "", "") + "</stack>" +
                                                   "<auxwhat>created by</auxwhat><stack>" +
                                                   frameXml("kest::fillIndex", src + "/frame", "patterns.hh") +
                                                   "</stack>"),
                   true},
        Classified{"DefiniteLeakFromTheTracer",
                   "<error><kind>Leak_DefinitelyLost</kind><xwhat><text>8 bytes &amp; more</text></xwhat><stack>" +
                       frameXml("malloc", "", "") + frameXml("traced&lt;int&gt;", src + "/trace", "kesttrace.cc") +
                       "</stack></error>",
                   true},
        Classified{"PossibleLeakFromAProbe",
                   errorXml("Leak_PossiblyLost",
                            "<stack>" + frameXml("malloc", "", "") + frameXml("main", src + "/probes", "kestcut.cc") +
                                "</stack>"),
                   false},
        Classified{"DefiniteLeakInsideLibc",
                   errorXml("Leak_DefinitelyLost",
                            "<stack>" + frameXml("malloc", "", "") +
                                frameXml("__resolv_conf_allocate", "/build/glibc/resolv", "resolv_conf.c") + "</stack>"),
                   false},
        Classified{"SourceFolderThatOnlySharesAPrefix",
                   errorXml("InvalidWrite", "<stack>" + frameXml("f", src + "/probes-old", "x.cc") + "</stack>"), false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MemcheckXml, RecordCutShortByAKillIsLeftOut)
{
    std::string whole = errorXml("InvalidFree", "<stack>" + frameXml("free", "", "") + "</stack>");
    std::vector<MemcheckError> errors = parseMemcheckXml("<valgrindoutput>" + whole + "<error><kind>Inv");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, "InvalidFree");
    ASSERT_EQ(errors[0].stacks.size(), 1u);
    EXPECT_EQ(errors[0].stacks[0].size(), 1u);
}

// One probe under memcheck: the file it is given (existing files are created first with
// this many bytes; -1: none) and how it ends.
struct ProbeUnderMemcheck {
    std::string probe;
    long long prepare; // bytes of an existing file, or -1: the probe makes its own
    bool killsItself;
};

// Each probe on a file it can work on: an existing one, big enough for every read and
// write the probes make of one (several reverse blocks, a head of 1024 bytes, a patch
// at 2048), for a probe that does not create its file; else none.
std::vector<ProbeUnderMemcheck> memcheckRows()
{
    std::vector<ProbeUnderMemcheck> rows;
    for (const ProbeInfo &p : probeTable())
        rows.push_back({p.name, p.opens == ProbeInfo::Opens::createTruncate ? -1 : 20000,
                        p.runEnd.kind == Ending::Kind::Signal});
    return rows;
}

class Memcheck : public ::testing::TestWithParam<ProbeUnderMemcheck> {};

TEST_P(Memcheck, FindsNoErrorAndNoDefiniteLeakInOurCode)
{
#if KEST_SANITIZER_BUILD
    GTEST_SKIP() << "a sanitizer build: valgrind cannot run programs built with AddressSanitizer; "
                    "this test runs in the normal build";
#endif
    const ProbeUnderMemcheck &c = GetParam();
    std::string valgrind = findInPath("valgrind");
    ASSERT_FALSE(valgrind.empty()) << "valgrind is not installed (scripts/install-deps installs it)";

    std::string url = uniqueFileUrl();
    if (c.prepare >= 0) writeRemote(url, mod255Fill(static_cast<std::size_t>(c.prepare)));

    TempDir dir("kest-memcheck");
    std::string xml = dir.path() + "/memcheck.xml", trace = dir.path() + "/calls.trace";
    Command cmd;
    cmd.program = valgrind;
    cmd.args = {"valgrind",
                "--tool=memcheck",
                "--leak-check=full",
                "--track-origins=yes",
                "--num-callers=50",
                "--xml=yes",
                "--xml-file=" + xml,
                std::string(KEST_BIN_DIR) + "/" + c.probe,
                url};
    std::vector<std::string> env = clientTimeoutEnvironment();
    env.push_back("LD_PRELOAD=" + std::string(KEST_TRACE_LIBRARY));
    env.push_back("KEST_TRACE_FILE=" + trace);
    cmd.env = environmentWith(env);
    Outcome o = kest::run(cmd, std::chrono::seconds(240));

    // The probe did its work: it ended as it does without valgrind, having opened the file.
    if (c.killsItself) {
        ASSERT_EQ(o.end, Outcome::End::Signaled) << describe(o);
        EXPECT_EQ(o.signal, SIGKILL);
    } else {
        ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
        EXPECT_EQ(o.status, 0) << describe(o);
    }
    bool opened = false;
    for (const TracedCall &call : readTrace(trace))
        if (call.name == "Open") opened = std::stoll(call.field("result")) >= 0;
    EXPECT_TRUE(opened) << "no successful Open on record in " << trace;

    const std::string text = slurp(xml);
    ASSERT_NE(text.find("<protocoltool>memcheck</protocoltool>"), std::string::npos) << "no memcheck output: "
                                                                                       << describe(o);
    if (!c.killsItself) {
        EXPECT_NE(text.find("</valgrindoutput>"), std::string::npos) << "memcheck's output ends early";
    }

    for (const MemcheckError &e : parseMemcheckXml(text)) {
        if (failsTheRun(e, KEST_SOURCE_DIR)) {
            ADD_FAILURE() << "memcheck, in our code: " << describeError(e);
        } else {
            std::printf("memcheck, outside our code (not failed): %s", describeError(e).c_str());
        }
    }

    // A service may hold the killed writer's file for a moment before it can go.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
        try {
            removeRemote(url);
            break;
        } catch (const RemoteError &) {
            if (std::chrono::steady_clock::now() > deadline) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllProbes, Memcheck, ::testing::ValuesIn(memcheckRows()),
                         [](const auto &info) { return info.param.probe; });

} // namespace
} // namespace kest::test
