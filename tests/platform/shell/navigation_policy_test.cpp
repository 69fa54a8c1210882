// Which addresses windows may show and which go to the system's default handler.

#include <gtest/gtest.h>

#include "platform/open/web_address.h"
#include "platform/shell/navigation_policy.h"

namespace ql::test {
namespace {

using namespace platform::shell;
using platform::is_web_uri;

// An address counts as the application's own only if scheme and host both match, in any letter
// case. A path, query or fragment may follow, but a user part, a port or a longer host that merely
// begins with "localhost" is refused.
TEST(NavigationPolicy, OnlyTheApplicationOriginIsShownInWindows) {
    struct Case {
        const char* uri;
        bool app;
    };
    const Case cases[] = {
        {"quorumlane://localhost/index.html", true},
        {"quorumlane://localhost", true},
        {"QuorumLane://LOCALHOST/history/?x=1#y", true},
        {"quorumlane://localhost.evil.example/", false},
        {"quorumlane://user@localhost/", false},
        {"quorumlane://localhost:8080/", false},
        {"http://localhost/", false},
        {"https://127.0.0.1:3118/", false},
        {"file:///etc/passwd", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Adds the address to a failure's output, as the expectation below is one line shared by
        // all rows.
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(is_app_uri(c.uri), c.app);
    }
}

TEST(NavigationPolicy, OnlyWebAddressesGoToTheSystem) {
    struct Case {
        const char* uri;
        bool web;
    };
    // A blank or line break refuses the whole address, even after a valid host, as in the "/a b"
    // row.
    const Case cases[] = {
        {"https://example.com/docs?a=1", true},
        {"http://example.com", true},
        {"HTTPS://Example.com/", true},
        {"https://", false},
        {"http:///path", false},
        {"file:///home/user/a.txt", false},
        {"javascript:alert(1)", false},
        {"mailto:someone@example.com", false},
        {"smb://server/share", false},
        {"https://example.com/a b", false},
        {"https://example.com/\n--flag", false},
        {"/usr/bin/xterm", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(is_web_uri(c.uri), c.web);
    }
}

}  // namespace
}  // namespace ql::test
