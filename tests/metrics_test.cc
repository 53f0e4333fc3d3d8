// kest's metrics (--openmetrics) read by the real tools: promtool and an OpenMetrics
// parser check the file of a run with failures and of a run that could not start, and a
// Prometheus server scrapes it through node_exporter's textfile collector, both started
// here on loopback.
#include "services/daemon.hh"
#include "harness.hh"
#include "report/report.hh"
#include "tools/text.hh"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <regex>
#include <thread>

namespace kest::test {
namespace {

using namespace std::chrono_literals;

// The program `name` of Debian's package `package`, or a failure saying how to get it:
// CI installs them, so a missing one is a fault, not a reason to skip.
std::string tool(const std::string &name, const std::string &package)
{
    std::string path = findInPath(name);
    EXPECT_FALSE(path.empty()) << name << " is not installed (Debian's " << package
                               << "): run ./scripts/install-deps tests";
    return path;
}

// promtool's verdict on a metrics file: its exit status 0 and nothing said, or what it said.
::testing::AssertionResult promtoolAccepts(const std::string &file)
{
    Command cmd;
    cmd.program = tool("promtool", "prometheus");
    if (cmd.program.empty()) return ::testing::AssertionFailure() << "no promtool";
    cmd.args = {"promtool", "check", "metrics"};
    cmd.stdinPath = file;
    cmd.env = environmentWith({});
    Outcome o = kest::run(cmd, 60s);
    if (o.end == Outcome::End::Exited && o.status == 0 && o.out.empty() && o.err.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "promtool check metrics: " << describe(o) << "\n"
                                         << o.out << o.err << "\nthe file:\n"
                                         << slurp(file);
}

// The verdict of an OpenMetrics parser (Python's prometheus_client) on a metrics file.
::testing::AssertionResult openMetricsAccepts(const std::string &file)
{
    // Debian's python3, whose module path holds Debian's package: another python3 may
    // come first in PATH.
    Command cmd;
    cmd.program = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : findInPath("python3");
    cmd.args = {"python3", "-c",
                "import sys\n"
                "from prometheus_client.openmetrics.parser import text_string_to_metric_families as parse\n"
                "families = list(parse(open(sys.argv[1], encoding='utf-8').read()))\n"
                "assert families, 'no metric'\n",
                file};
    cmd.env = environmentWith({});
    Outcome o = kest::run(cmd, 60s);
    if (o.end == Outcome::End::Exited && o.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the OpenMetrics parser (Debian's python3-prometheus-client, "
                                            "./scripts/install-deps tests): "
                                         << describe(o) << "\n" << o.err << "\nthe file:\n" << slurp(file);
}

// The value of the one sample of `metric` with exactly these labels in a metrics file, or
// "absent".
std::string sampleOf(const std::string &text, const std::string &metric, const std::string &labels)
{
    const std::string head = "\n" + metric + "{" + labels + "} ";
    const std::size_t at = ("\n" + text).find(head);
    if (at == std::string::npos) return "absent";
    const std::size_t from = at + head.size() - 1;
    return text.substr(from, text.find('\n', from) - from);
}

TEST(MetricsFile, PromtoolAcceptsARunWithFailures)
{
    TempDir dir("kest-metrics");
    TempDir probes("kest-metrics-probes");
    linkProbes(probes.path(), {"kesthead", "kestpatch"}); // one ends with status 3, one writes wrong bytes
    const std::string file = dir.path() + "/kest.prom";
    Outcome o = runKest({"--probes", probes.path(), "--openmetrics", file, "--only",
                         "kesthead-5000-bytes,kestpatch-1000-bytes,kestcut-new-file"},
                        {}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(promtoolAccepts(file));
    EXPECT_TRUE(openMetricsAccepts(file));
    const std::string text = slurp(file);
    EXPECT_EQ(sampleOf(text, "kest_case_success", R"(target="plain",case="kesthead-5000-bytes")"), "0") << text;
    EXPECT_EQ(sampleOf(text, "kest_case_success", R"(target="plain",case="kestpatch-1000-bytes")"), "0") << text;
    EXPECT_EQ(sampleOf(text, "kest_case_success", R"(target="plain",case="kestcut-new-file")"), "1") << text;
    EXPECT_EQ(sampleOf(text, "kest_target_up", R"(target="plain")"), "1") << text;
    EXPECT_EQ(sampleOf(text, "kest_target_cases", R"(target="plain",verdict="failed")"), "2") << text;
    EXPECT_EQ(sampleOf(text, "kest_target_cases", R"(target="plain",verdict="passed")"), "1") << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\nkest_build_info\\{version=\"[0-9.]+\",xrootd=\"v[0-9][^\"]*\"\\} 1\n")))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\nkest_run_timestamp_seconds [0-9]{10}\\.[0-9]{3}\n"))) << text;
    EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"kest.prom"}) << "no temporary file left";
}

// An environment error before the run, or a usage error, wherever its option stands:
// every target is down, and no case ran.
TEST(MetricsFile, ARunThatCannotStartReportsEachTargetDown)
{
    TempDir dir("kest-metrics");
    const std::string file = dir.path() + "/kest.prom";
    for (const std::vector<std::string> &error : std::vector<std::vector<std::string>>{
             {"--probes", dir.path() + "/none"}, {"--jobs", "0"}, {"--only", "kestnothing"}}) {
        SCOPED_TRACE(error[0]);
        std::vector<std::string> args = error;
        for (const char *a : {"--config", "plain,posc", "--openmetrics"}) args.push_back(a);
        args.push_back(file);
        Outcome o = runKest(args, {}, 120s);
        ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_TRUE(promtoolAccepts(file));
        EXPECT_TRUE(openMetricsAccepts(file));
        const std::string text = slurp(file);
        EXPECT_EQ(sampleOf(text, "kest_target_up", R"(target="plain")"), "0") << text;
        EXPECT_EQ(sampleOf(text, "kest_target_up", R"(target="posc")"), "0") << text;
        EXPECT_EQ(text.find("kest_case_success"), std::string::npos) << "no case ran:\n" << text;
        EXPECT_EQ(text.find("probe"), std::string::npos) << "the error is on standard error, not in a label:\n" << text;
    }
}

TEST(MetricsFile, ACaseTheDeadlineStoppedHasNoValue)
{
    TempDir dir("kest-metrics");
    TempDir probes("kest-metrics-probes");
    linkProbes(probes.path(), {"kestreverse"}); // it never ends
    const std::string file = dir.path() + "/kest.prom";
    Outcome o = runKest({"--probes", probes.path(), "--openmetrics", file, "--only", "kestreverse-0-bytes,kesthead-0-bytes",
                         "--jobs", "2", "--deadline", roomySeconds(8)},
                        {}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_TRUE(promtoolAccepts(file));
    const std::string text = slurp(file);
    EXPECT_EQ(sampleOf(text, "kest_case_success", R"(target="plain",case="kesthead-0-bytes")"), "1") << text;
    EXPECT_EQ(sampleOf(text, "kest_case_success", R"(target="plain",case="kestreverse-0-bytes")"), "absent") << text;
    EXPECT_EQ(sampleOf(text, "kest_target_cases", R"(target="plain",verdict="failed")"), "0") << text;
}

// A target's name as a label value: backslash, double quote and line break escaped as the
// format has them; other control characters and bytes that are not UTF-8 kept visible as
// text, so the value stays one valid UTF-8 line.
struct Escaping {
    std::string name, label;
};

class MetricsLabels : public ::testing::TestWithParam<Escaping> {};

TEST_P(MetricsLabels, AreEscapedAsTheFormatHasThem)
{
    TargetResult t;
    t.name = GetParam().name;
    CaseResult r;
    r.name = "kesthead-0-bytes";
    r.verdict = Verdict::Pass;
    t.cases = {r};
    TargetResult other = t;
    other.name = "plain";
    TempDir dir("kest-metrics");
    const std::string file = dir.path() + "/kest.prom";
    WriterSettings settings;
    settings.targets = {t.name, "plain"};
    std::ofstream(file) << makeWriter("openmetrics", settings)->document({t, other});
    const std::string text = slurp(file);
    EXPECT_EQ(sampleOf(text, "kest_target_up", "target=\"" + GetParam().label + "\""), "1") << text;
    EXPECT_TRUE(promtoolAccepts(file));
}

INSTANTIATE_TEST_SUITE_P(Names, MetricsLabels,
                         ::testing::Values(Escaping{"site\"1\"", "site\\\"1\\\""}, Escaping{"a\\b", "a\\\\b"},
                                           Escaping{"two\nlines", "two\\nlines"},
                                           Escaping{"tab\tesc\x1b[31m", "tab\\\\tesc\\\\x1B[31m"},
                                           Escaping{"bad\xff", "bad\\\\xFF"}, Escaping{"d\xc3\xa9j\xc3\xa0", "d\xc3\xa9j\xc3\xa0"}));

// ---- node_exporter and Prometheus ----------------------------------------------------

// The body of an HTTP GET of `path` on 127.0.0.1:port, or "" when there is no answer.
std::string httpGet(int port, const std::string &path)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    timeval bound{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buf[4096];
            for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    const std::size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? "" : answer.substr(body + 4);
}

// `text` for a URL's query string.
std::string percentEncoded(const std::string &text)
{
    std::string out;
    for (unsigned char c : text)
        out += std::isalnum(c) || c == '_' || c == '-' || c == '.' ? std::string(1, static_cast<char>(c))
                                                                   : "%" + hex(c, 2);
    return out;
}

// A daemon of these arguments, its output collected for a failure message.
std::unique_ptr<Process> startServer(const std::string &program, const std::vector<std::string> &args)
{
    Command cmd;
    cmd.program = program;
    cmd.args = args;
    cmd.env = environmentWith({});
    return std::make_unique<Process>(cmd);
}

// What a server said, once stopped: for a failure message.
std::string stopped(std::unique_ptr<Process> &server)
{
    if (!server) return "";
    Outcome o = server->stop(10s);
    server.reset();
    return (o.out + o.err).substr(0, 3000);
}

// The value Prometheus holds for `query` (one series), polled until it has one; "none"
// when it has none within the bound.
std::string queried(int port, const std::string &query, std::string &last)
{
    const std::regex value(R"re("value":\[[0-9.e+]+,"([^"]*)"\])re");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120 * slowness);
    while (std::chrono::steady_clock::now() < until) {
        last = httpGet(port, "/api/v1/query?query=" + percentEncoded(query));
        std::smatch m;
        if (std::regex_search(last, m, value)) return m[1];
        std::this_thread::sleep_for(250ms);
    }
    return "none";
}

TEST(MetricsFile, PrometheusScrapesItThroughNodeExporterTextfileCollector)
{
    const std::string exporter = tool("prometheus-node-exporter", "prometheus-node-exporter");
    const std::string prometheus = tool("prometheus", "prometheus");
    ASSERT_FALSE(exporter.empty() || prometheus.empty());
    TempDir textfiles("kest-textfiles");
    TempDir storage("kest-prometheus");
    TempDir probes("kest-metrics-probes");
    linkProbes(probes.path(), {"kesthead"}); // it ends with status 3: its cases fail
    chmod(textfiles.path().c_str(), 0755);

    const int exporterPort = freeLoopbackPort();
    std::unique_ptr<Process> exporterServer = startServer(
        exporter, {"prometheus-node-exporter", "--web.listen-address=127.0.0.1:" + std::to_string(exporterPort),
                   "--collector.disable-defaults", "--collector.textfile",
                   "--collector.textfile.directory=" + textfiles.path()});
    ASSERT_TRUE(waitForPort(exporterPort, std::chrono::seconds(60 * slowness), exporterServer.get()))
        << "node_exporter did not listen: " << stopped(exporterServer);

    const int prometheusPort = freeLoopbackPort();
    const std::string config = storage.path() + "/prometheus.yml";
    std::ofstream(config) << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                             "scrape_configs:\n  - job_name: kest\n    static_configs:\n"
                             "      - targets: ['127.0.0.1:" << exporterPort << "']\n";
    std::unique_ptr<Process> prometheusServer = startServer(
        prometheus, {"prometheus", "--config.file=" + config, "--storage.tsdb.path=" + storage.path() + "/data",
                     "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort)});
    ASSERT_TRUE(waitForPort(prometheusPort, std::chrono::seconds(60 * slowness), prometheusServer.get()))
        << "Prometheus did not listen: " << stopped(prometheusServer);

    Outcome o = runKest({"--probes", probes.path(), "--openmetrics", textfiles.path() + "/kest.prom", "--only",
                         "kesthead-5000-bytes,kestcut-new-file"},
                        {}, 120s);
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 1) << o.err;

    std::string answer;
    EXPECT_EQ(queried(prometheusPort, R"(kest_case_success{case="kesthead-5000-bytes"})", answer), "0")
        << "the broken probe's case: " << answer;
    EXPECT_EQ(queried(prometheusPort, R"(kest_case_success{case="kestcut-new-file"})", answer), "1")
        << "a case that passed: " << answer;
    EXPECT_EQ(queried(prometheusPort, R"(kest_target_up{target="plain"})", answer), "1") << answer;
    if (HasFailure()) ADD_FAILURE() << "node_exporter: " << httpGet(exporterPort, "/metrics").substr(0, 3000);

    const std::string prometheusSaid = stopped(prometheusServer), exporterSaid = stopped(exporterServer);
    if (HasFailure()) ADD_FAILURE() << "Prometheus said:\n" << prometheusSaid << "\nnode_exporter said:\n" << exporterSaid;
}

} // namespace
} // namespace kest::test
