// The chat-service engine against a real streaming server on the loopback.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/http_test_server.h"
#include "support/sse_test_server.h"
#include "translation/custom_api_translation.h"
#include "translation/llm_prompt.h"
#include "translation_fixture.h"

namespace ql::translation {
namespace {

using namespace std::chrono_literals;
using summary::SummaryApiConfig;

class CustomApiTranslate : public ::testing::Test {
protected:
    test::TranslationStateGuard guard;
    test::SseTestServer server;
    std::vector<std::string> pieces;
    // Records the raw pieces in arrival order, before any cleaning, so they can be compared with
    // the final answer.
    TokenSink sink = [this](const std::string& p) { pieces.push_back(p); };

    SummaryApiConfig openai() { return {"openai", server.url(), "key", "m"}; }
};

TEST_F(CustomApiTranslate, ChecksInOrderBeforeAnythingIsSent) {
    struct Case {
        SummaryApiConfig config;
        const char* direction;
        const char* error;
    };
    // Each row clears the fault reported by the row before it. The first has a bad direction, a
    // blank endpoint and an unknown protocol, and the direction is reported; the second reports
    // the endpoint, the third the protocol. The last shows that protocol names are case-sensitive.
    const Case cases[] = {
        {{"gateway", "   ", "", ""}, "auto", "不支持的翻译方向: auto"},
        {{"gateway", "   ", "", ""}, "zh-en", "自定义 API 未配置端点，请先在会议总结的 API 设置中填写端点地址。"},
        {{"gateway", "http://127.0.0.1:9", "", ""}, "zh-en", "自定义 API 协议不支持（gateway），仅支持 OpenAI 兼容 / Anthropic。"},
        {{"OpenAI", "http://127.0.0.1:9", "", ""}, "zh-en", "自定义 API 协议不支持（OpenAI），仅支持 OpenAI 兼容 / Anthropic。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto r = translate_via_custom_api(c.config, "你好", c.direction, true, &sink);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.error);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CustomApiTranslate, StreamsPiecesThenAnswersTheCleanedText) {
    // The joined stream is "Translation: Hello" followed by a line repeating the source. Cleaning
    // removes the label and that line from the result, but the sink has already received both.
    server.script("/chat/completions", {.chunks = {test::chat_delta_event("Translation: Hel"), test::chat_delta_event("lo"), test::chat_delta_event("\n你好"), "data: [DONE]\n\n"}});
    auto r = translate_via_custom_api(openai(), "你好", "zh-en", false, &sink);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, "Hello");
    EXPECT_EQ(pieces, (std::vector<std::string>{"Translation: Hel", "lo", "\n你好"}));
    const auto body = nlohmann::json::parse(server.requests().at(0).body);
    EXPECT_EQ(body["max_tokens"], 64);
    // The float 0.3f widened to double differs from the double 0.3, so the expected value takes
    // the same route.
    EXPECT_EQ(body["temperature"], static_cast<double>(0.3f));
    EXPECT_EQ(body["messages"][0]["content"], build_translation_prompt("你好", "zh", "en", false));

    // Without a sink the request still streams.
    auto quiet = translate_via_custom_api(openai(), std::string(600, 'a'), "en-zh", true, nullptr);
    ASSERT_TRUE(quiet.has_value());
    // The token limit depends on the text: 64 for the two ideographs above, 1024 for 600 letters.
    EXPECT_EQ(nlohmann::json::parse(server.requests().at(1).body)["max_tokens"], 1024);
}

TEST_F(CustomApiTranslate, ASilentServiceFailsWithinTheLimits) {
    // The three calls below each run into a different one of these limits.
    set_chat_translate_limits({.head = 300ms, .between_chunks = 300ms, .live_whole = 600ms});
    test::HttpTestServer mute;
    mute.reply("POST", "/chat/completions", {.status = 200, .body = "", .delay = 5s});
    auto head = translate_via_custom_api({"openai", mute.url(), "k", "m"}, "你好", "zh-en", true, &sink);
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().message, "Network error: no response within 0.3 s");

    // The first piece arrives at once, which satisfies the head limit; the 5 s of silence after it
    // then exceeds the 300 ms allowed between chunks.
    server.script("/chat/completions", {.chunks = {test::chat_delta_event("A")}, .hold_after = 5s});
    auto idle = translate_via_custom_api(openai(), "你好", "zh-en", true, &sink);
    ASSERT_FALSE(idle.has_value());
    EXPECT_EQ(idle.error().message, "Stream interrupted: no data for 0.3 s");

    // Pauses of 200 ms stay under the 300 ms idle limit, but the four gaps between five pieces
    // take 800 ms, past the 600 ms allowed for the whole request.
    server.script("/chat/completions", {.chunks = {test::chat_delta_event("A"), test::chat_delta_event("B"), test::chat_delta_event("C"), test::chat_delta_event("D"), test::chat_delta_event("E")}, .pause = 200ms});
    auto whole = translate_via_custom_api(openai(), "你好", "zh-en", true, &sink);
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error().message, "Stream interrupted: the request took longer than 0.6 s");
}

}  // namespace
}  // namespace ql::translation
