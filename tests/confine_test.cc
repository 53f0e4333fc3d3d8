// The operator's server configuration, confined to this host before kest tries it: what
// is left out or changed, line by line, as xrootd reads the file; and the sizes at which
// a configuration has the server split or buffer a call.
#include "services/confine.hh"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kest::test {
namespace {

// How the file is read: continued lines, if-blocks, roles, comments.
TEST(ConfinedConfig, FollowsXrootdsSyntax)
{
    struct Row {
        std::string file, text;
        std::vector<std::string> changes;
        bool dataServer;
    };
    const std::vector<Row> rows = {
        {"all.export /\n# all.manager x:1\n", "all.export /\n# all.manager x:1\n", {}, false},
        {"xrd.allow host \\\n  *\nall.export /\n", "\n\nall.export /\n", {"line 1 xrd.allow left out (only this host may connect)"}, false},
        {"if named site\n  olb.manager m:1 if exec cmsd\nelse\n  odc.manager m:1\nfi\n", "if named site\n\nelse\n\nfi\n",
         {"line 2 olb.manager left out (a server being tried joins no cluster)",
          "line 4 odc.manager left out (a server being tried joins no cluster)"},
         false},
        {"all.role server if exec cmsd\n", "all.role server if exec cmsd\n", {}, true},
        {"all.role manager\ncms.role proxy server\n", "\n\n",
         {"line 1 all.role left out (kest runs the file as one data server)",
          "line 2 cms.role left out (kest runs the file as one data server)"},
         false},
        {"xrd.protocol tls XrdHttp:8443 libXrdHttp.so\nxrd.protocol XrdHttp:9000 +port\nxrd.protocol XrdHttp libXrdHttp.so\n",
         "xrd.protocol tls XrdHttp libXrdHttp.so\n\nxrd.protocol XrdHttp libXrdHttp.so\n",
         {"line 1 xrd.protocol served on kest's port, not 8443 (kest's port is the only one)",
          "line 2 xrd.protocol left out (kest's port is the only one)"},
         false},
        {"xrd.protocol \\ \n  XrdHttp:8443 libXrdHttp.so\nall.role \\\n server\n", "\n\nall.role \\\n server\n",
         {"line 1 xrd.protocol left out (kest's port is the only one)"}, true},
        {"continue /etc/xrootd/config.d/\nxrd.report collector:9931 every 60s\nxrootd.monitor all dest files m:9930\n", "\n\n\n",
         {"line 1 continue left out (kest tries this one file, without the files it names)",
          "line 2 xrd.report left out (a server being tried reports to no other host)",
          "line 3 xrootd.monitor left out (a server being tried reports to no other host)"},
         false},
    };
    for (const Row &row : rows) {
        services::ConfinedConfig c = services::confineConfig(row.file);
        EXPECT_EQ(c.text, row.text) << row.file;
        EXPECT_EQ(c.changes, row.changes) << row.file;
        EXPECT_EQ(c.dataServer, row.dataServer) << row.file;
    }
}

TEST(ConfiguredSizes, AreReadAsXrootdReadsThemEachOnce)
{
    struct Row {
        std::string file;
        std::vector<std::uint64_t> sizes;
    };
    const std::vector<Row> rows = {
        {"all.export /\n", {}},
        {"xrd.buffers maxbsz 4m\n", {4u << 20}},
        {"xrd.network keepalive buffsz 1M\nxrootd.async segsize 131072 off\npfc.blocksize 512k\n",
         {1u << 20, 131072, 512u << 10}},
        {"xrd.buffers \\\n  maxbsz 3m\n", {3u << 20}},                         // a continued line
        {"# xrd.buffers maxbsz 4m\npfc.blocksize 2g\n", {2ull << 30}},           // a comment is none
        {"pfc.blocksize 1m\nxrd.buffers maxbsz 1024k\n", {1u << 20}},             // the same size once
        {"xrd.buffers maxbsz lots\npfc.blocksize 4q\npfc.blocksize 0\n", {}},    // no sizes
        {"xrd.network buffsz 99999999999999999999\nxrd.buffers 4m\n", {}},         // too large; not after its word
        {"pfc.ram 1g\nxrootd.async 1m segsize\n", {}},                             // other settings
    };
    for (const Row &row : rows) EXPECT_EQ(services::configuredSizes(row.file), row.sizes) << row.file;
}

} // namespace
} // namespace kest::test
