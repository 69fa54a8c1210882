/*
 * Runs submit_feedback against a local HTTP server and checks both ends of the call: the JSON
 * request that the server records and the lines that reach the log. The fixture points the shared
 * remote endpoint at that server and installs a known credential, so a test can look for it in the
 * body and in the log. The failure test then moves the endpoint itself, to a plain-http host and
 * to nothing, and reads the error text.
 */
#include <gtest/gtest.h>

#include "app/commands/feedback_commands.h"
#include "common/log.h"
#include "support/http_test_server.h"
#include "support/remote_credential_fixture.h"
#include "support/temp_home.h"
#include "shared/remote_service.h"

namespace ql::app {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

struct Feedback : ::testing::Test {
    test::TempHome home;
    test::HttpTestServer server;
    test::RemoteCredentialFixture credential;

    void SetUp() override {
        shared::set_remote_endpoint(server.url());
        credential.set("ql-credential-1234");
    }
    // The endpoint is not a member of the fixture, so it is cleared by hand; otherwise it would
    // still name this server after the server is gone.
    void TearDown() override { shared::set_remote_endpoint(""); }
};

TEST_F(Feedback, BodyCarriesEveryMemberAndTheLogLineOnlyPresence) {
    struct Case {
        const char* name;
        std::optional<std::string> screenshot, contact, diag_log;
        std::string members;  // screenshot, contact and diag_log as sent
        std::string presence;
    };
    // An empty contact still counts as given: it is sent as "" and logged as 有. Only an absent
    // optional becomes null and 无.
    const Case cases[] = {
        {"only text", {}, {}, {}, R"("screenshot":null,"contact":null,"diag_log":null)", "截图=无，联系方式=无，诊断日志=无"},
        {"empty contact", {}, "", {}, R"("screenshot":null,"contact":"","diag_log":null)", "截图=无，联系方式=有，诊断日志=无"},
        {"everything", "data:image/png;base64,AAAA", "me@x", "log", R"("screenshot":"data:image/png;base64,AAAA","contact":"me@x","diag_log":"log")",
         "截图=有，联系方式=有，诊断日志=有"},
    };
    server.reply("POST", "/v1/feedback", {.status = 201, .body = "ignored"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture logs;
        // The server keeps the requests of earlier rounds, so the count before the call is the
        // index of the request it makes.
        const auto before = server.requests().size();
        ASSERT_TRUE(submit_feedback("你好吗", c.screenshot, c.contact, c.diag_log).has_value());
        const auto request = server.requests().at(before);
        // Compared as text, so the order of the members matters too, with api_key last.
        EXPECT_EQ(request.body, R"({"text":"你好吗",)" + c.members + R"(,"api_key":"ql-credential-1234"})");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_FALSE(request.header("Authorization").has_value());
        // The length is in characters: 你好吗 is 9 bytes in UTF-8 but is logged as 3.
        EXPECT_TRUE(logs.contains("📮 提交用户反馈：正文 3 字，" + c.presence));
        EXPECT_TRUE(logs.contains("✅ 用户反馈已提交（网关 HTTP 201 Created）"));
        for (const auto& m : logs.messages()) EXPECT_EQ(m.find("ql-credential"), std::string::npos) << m;
    }
}

TEST_F(Feedback, FailuresAreOneText) {
    log::Capture logs;
    server.reply("POST", "/v1/feedback", {.status = 401, .body = R"({"error":"bad key"})"});
    // An empty text is still sent, since the gateway's 401 comes back. The message is built from
    // the status; the "bad key" of the reply does not appear in it.
    auto refused = submit_feedback("", {}, {}, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "网关返回 HTTP 401 Unauthorized");
    EXPECT_TRUE(logs.contains("⚠️ 用户反馈提交失败：网关返回 HTTP 401 Unauthorized"));

    // The reply is held for 5s while the call may wait 700ms. The 4s bound below lies between the
    // two, so it proves the call gave up by itself and still leaves room for a slow machine.
    server.reply("POST", "/v1/feedback", {.status = 200, .delay = 5s});
    const auto start = std::chrono::steady_clock::now();
    auto silent = submit_feedback("x", {}, {}, {}, 700ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    ASSERT_FALSE(silent.has_value());
    EXPECT_TRUE(silent.error().message.starts_with("提交失败: ")) << silent.error().message;
    EXPECT_TRUE(logs.contains("⚠️ 用户反馈提交失败（网络错误）: "));

    // The credential never travels in clear beyond this machine.
    const auto sent = server.requests().size();
    shared::set_remote_endpoint("http://feedback.example.invalid");
    EXPECT_EQ(submit_feedback("x", {}, {}, {}).error().message,
              "提交失败: refusing to send the service credential over plain http to feedback.example.invalid");
    shared::set_remote_endpoint("");
    EXPECT_EQ(submit_feedback("x", {}, {}, {}).error().message, "远程服务未配置");
    EXPECT_EQ(server.requests().size(), sent);
}

}  // namespace
}  // namespace ql::app
