// kest as installed: it finds its probes and its tracer where it put them.
#include "kest_end_to_end.hh"

#include <filesystem>

namespace kest::test {
namespace {

namespace fs = std::filesystem;

// Runs cmake --install from the build tree into a temporary prefix, checks that the files landed
// there, then starts the installed kest without --probes, so that it has to find kesthead and
// libkesttrace.so by itself.
TEST(KestInstall, InstalledKestFindsItsProbesAndTracer)
{
    TempDir prefix("kest-install");
    Command install;
    install.program = KEST_CMAKE_COMMAND;
    install.args = {"cmake", "--install", KEST_BUILD_DIR, "--prefix", prefix.path()};
    install.env = environmentWith({});
    Outcome i = kest::run(install, std::chrono::seconds(60));
    ASSERT_EQ(i.status, 0) << i.out << i.err;
    for (const char *file : {"bin/kest", "libexec/kest/kesthead", "libexec/kest/kestkill",
                             "libexec/kest/libkesttrace.so", "share/man/man1/kest.1",
                             "share/bash-completion/completions/kest"})
        EXPECT_TRUE(fs::exists(prefix.path() + "/" + file)) << file;

    Command kest;
    kest.program = prefix.path() + "/bin/kest";
    kest.args = {"kest", "--trace", "--only", "kesthead-5000-bytes"};
    kest.env = environmentWith({});
    Outcome o = kest::run(kest, std::chrono::seconds(60));
    ASSERT_EQ(o.end, Outcome::End::Exited) << describe(o);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    // Status 0 shows that the probe was found and passed; it says nothing of the tracer. The
    // traced Pread call in the output is what shows that libkesttrace.so was loaded too.
    EXPECT_NE(o.out.find("Pread(fd="), std::string::npos) << "the installed tracer was preloaded: " << o.out;
}

} // namespace
} // namespace kest::test
