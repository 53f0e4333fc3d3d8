// The secrets a URL can carry never reach any output: passwords and tokens are hidden.
#include "redact.hh"

#include <gtest/gtest.h>

namespace kest {
namespace {

struct RedactCase {
    const char *typed;
    const char *shown;
};

class Redact : public ::testing::TestWithParam<RedactCase> {};

TEST_P(Redact, HidesPasswordsAndTokensAndKeepsTheRest)
{
    EXPECT_EQ(redactUrl(GetParam().typed), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, Redact,
    ::testing::Values(
        RedactCase{"root://host:1094//data/file", "root://host:1094//data/file"},
        RedactCase{"root://alice:s3cret@host:1094//f", "root://alice:REDACTED@host:1094//f"},
        RedactCase{"root://alice@host//f", "root://alice@host//f"},
        RedactCase{"root://alice:@host//f", "root://alice:@host//f"},
        RedactCase{"root://alice:p@ss:w@host//f", "root://alice:REDACTED@host//f"},
        RedactCase{"root://host//f?authz=abc123", "root://host//f?authz=REDACTED"},
        RedactCase{"root://host//f?AuthZ=abc&x=1", "root://host//f?AuthZ=REDACTED&x=1"},
        RedactCase{"root://host//f?x=1&access_token=t0k&y=2", "root://host//f?x=1&access_token=REDACTED&y=2"},
        RedactCase{"root://host//f?BEARER_TOKEN=t&xrd.wantprot=unix", "root://host//f?BEARER_TOKEN=REDACTED&xrd.wantprot=unix"},
        RedactCase{"root://host//f?token=", "root://host//f?token=REDACTED"},
        RedactCase{"root://host//f?tokens=keep&notauthz=keep", "root://host//f?tokens=keep&notauthz=keep"},
        // Dotted names count by their last part.
        RedactCase{"root://host//f?xrd.authz=SECRET", "root://host//f?xrd.authz=REDACTED"},
        RedactCase{"root://host//f?a.b.AUTHZ=s&my.scitoken=t", "root://host//f?a.b.AUTHZ=REDACTED&my.scitoken=REDACTED"},
        RedactCase{"root://host//f?xrd.authzz=keep&authz.x=keep&x.tokens=keep",
                   "root://host//f?xrd.authzz=keep&authz.x=keep&x.tokens=keep"},
        RedactCase{"root://u:pw@host//f?authz=a&authz=b", "root://u:REDACTED@host//f?authz=REDACTED&authz=REDACTED"},
        RedactCase{"root://host//dir@x:y/f", "root://host//dir@x:y/f"},
        RedactCase{"root://host//f?q=a@b:c", "root://host//f?q=a@b:c"},
        // Read as a person does, a query holds a token; read as the client does, the same
        // text is a password ending at the '@'. Both are hidden, however they overlap.
        RedactCase{"root://u:pw?xscitoken=@h/?=d/?au=hz=s", "root://u:REDACTED"},
        RedactCase{"root://u:pw?authz=sec@ret/path", "root://u:REDACTED"},
        RedactCase{"root://u:pw?x=1@h//f?authz=t", "root://u:REDACTED@h//f?authz=REDACTED"},
        // The schemes the probes reach through the client's HTTP plug-in.
        RedactCase{"https://alice:s3cret@host:1094//f?authz=tok&x=1", "https://alice:REDACTED@host:1094//f?authz=REDACTED&x=1"},
        RedactCase{"davs://host//f?access_token=abc", "davs://host//f?access_token=REDACTED"},
        RedactCase{"http://u:p@host/f?xrd.authz=z", "http://u:REDACTED@host/f?xrd.authz=REDACTED"},
        RedactCase{"not a url", "not a url"},
        RedactCase{"", ""}));

} // namespace
} // namespace kest
