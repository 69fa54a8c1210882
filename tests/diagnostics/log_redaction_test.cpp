/*
 * Feeds log text to redact_log_text and mask_home_paths and compares the whole result with an
 * expected string, so a rule that masks too much fails like one that masks too little. Rows for
 * text that must stay sit beside rows for text that must go, which pins each limit from both
 * sides. HOME is an input as well, so it is set through ScopedEnv before the functions are called.
 */
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/log_redaction.h"
#include "support/temp_home.h"

namespace ql::diagnostics {
namespace {

TEST(RedactLogText, MasksSecretsAndUserNames) {
    // The two runs lie on either side of the length at which base64 is replaced: 300 characters
    // become a note of their count, 199 come back whole.
    const std::string b64_300(300, 'A');
    const std::string b64_199(199, 'b');
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Token length decides: `abc.de` has 6 characters and is masked after Bearer, `abcde` has 5
    // and stays. Token prefixes come out in one spelling, so `bearer` plus a tab becomes `Bearer `
    // and `QL-` becomes `ql-`.
    const Case cases[] = {
        {"bearer of 6", "auth Bearer abc.de ok", "auth Bearer *** ok"},
        {"bearer of 5 kept", "auth Bearer abcde ok", "auth Bearer abcde ok"},
        {"bearer any case", "bearer\tABCDEF12", "Bearer ***"},
        {"service key", "key QL-AbC_12-x end", "key ql-*** end"},
        {"openai key", "(sk-abcdef)", "(sk-***)"},
        {"key inside a word kept", "xql-abcdefg 9sk-abcdefg", "xql-abcdefg 9sk-abcdefg"},
        {"short key kept", "ql-abcde", "ql-abcde"},
        {"windows profile", R"(C:\Users\someone\x and d:\users\ME\y)", R"(C:\Users\<user>\x and d:\users\<user>\y)"},
        {"home folder", "/home/alice/.config and /HOME/alice/x", "/home/<user>/.config and /HOME/alice/x"},
        {"mac profile", "/Users/bob/Library", "/Users/<user>/Library"},
        {"base64 of 300", "data: " + b64_300 + " end", "data: [base64 300 chars] end"},
        {"base64 of 199 kept", b64_199, b64_199},
        {"url user-info", "GET https://user:pw@host.example/v1", "GET https://***@host.example/v1"},
        {"query secrets", "https://h/x?api_key=abc&token=t0k&page=2#f", "https://h/x?api_key=***&token=***&page=2#f"},
        {"query names are exact", "https://h/x?monkey=1&keys=2", "https://h/x?monkey=1&keys=2"},
        {"json secrets", R"({"Password": "p\"w", "access_token":"x", "tokens":"keep"})",
         R"({"Password": "***", "access_token":"***", "tokens":"keep"})"},
        {"authorization value", "Authorization: Basic dXNlcjpwYXNz\nnext", "Authorization: ***\nnext"},
        {"authorization in json", R"({"authorization":"Token abc","x":1})", R"({"authorization":"***","x":1})"},
        {"plain text kept", "录音开始 device=mic 48000 Hz", "录音开始 device=mic 48000 Hz"},
    };
    test::ScopedEnv home("HOME", "/home/alice");  // the /home/ rule covers it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redact_log_text(c.in), c.out);
    }
}

TEST(RedactLogText, MasksTheHomeFolderOutsideHome) {
    struct Case {
        const char* home;
        std::string in;
        std::string out;
    };
    // HOME matches only as whole path parts, so `/srv/u70` survives a HOME of `/srv/u7`. A HOME of
    // `/` must mask nothing, or each absolute path would change.
    const Case cases[] = {
        {"/srv/u7", "open /srv/u7/.config/x and /srv/u7 and /srv/u70/y", "open ~/.config/x and ~ and /srv/u70/y"},
        {"/", "/etc/passwd", "/etc/passwd"},
        {"/home/carol", "/home/carol/a", "/home/<user>/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        test::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(redact_log_text(c.in), c.out);
        // These inputs hold paths and no secrets, so both functions have to agree.
        EXPECT_EQ(mask_home_paths(c.in), c.out);
    }
    test::ScopedEnv home("HOME", "/srv/u7");
    // Headers keep tokens (they carry no log content) but lose the user's folder.
    EXPECT_EQ(mask_home_paths("/srv/u7/a Bearer abcdefgh"), "~/a Bearer abcdefgh");
}

}  // namespace
}  // namespace ql::diagnostics
