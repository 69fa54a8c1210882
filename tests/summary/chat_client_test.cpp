// The streaming chat client against real streaming servers on the loopback.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/keyed_error.h"
#include "summary/chat_client.h"
#include "support/http_test_server.h"
#include "support/remote_credential_fixture.h"
#include "support/sse_test_server.h"
#include "support/temp_home.h"
#include "shared/remote_service.h"

namespace ql::summary {
namespace {

using namespace std::chrono_literals;
using test::StreamScript;

// Builds one streamed chunk in the OpenAI shape. The finish reason sits beside the delta, so a
// single chunk can carry both the last text and the reason it ended.
std::string oa(const std::string& content, const char* finish = nullptr) {
    nlohmann::json choice{{"delta", {{"content", content}}}};
    if (finish) choice["finish_reason"] = finish;
    return "data: " + nlohmann::json{{"choices", {choice}}}.dump() + "\n\n";
}
// Builds the Anthropic counterpart, with an event line ahead of the data line. The type is
// repeated inside the JSON.
std::string an(const std::string& text) {
    return "event: content_block_delta\ndata: " +
           nlohmann::json{{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}}.dump() +
           "\n\n";
}
std::string data(const std::string& payload) { return "data: " + payload + "\n\n"; }

// Every byte its own chunk: lines and multi-byte characters split everywhere.
std::vector<std::string> bytewise(const std::string& body) {
    // A Chinese character takes three bytes in UTF-8, so it arrives here in three chunks, and the
    // client has to join them before it hands on a token.
    std::vector<std::string> out;
    for (char c : body) out.emplace_back(1, c);
    return out;
}

// Tokens and thinking are kept apart from the result because pieces already handed to the
// callbacks remain even when the stream then fails.
struct Outcome {
    Result<ChatAnswer> result;
    std::vector<std::string> tokens;
    std::vector<std::string> thinking;
};

// Gives each test its own server, home directory and stored credential. Members are built in the
// order declared and destroyed in reverse, so the home directory exists before the credential and
// goes after it.
class ChatClient : public ::testing::Test {
protected:
    test::TempHome home;
    test::RemoteCredentialFixture credential;
    test::SseTestServer server;

    void SetUp() override {
        credential.set("svc-cred");
        // The endpoint is global state read by gateway requests, so TearDown has to empty it
        // again. The extra slash checks that joining it with a path still gives the scripted path.
        shared::set_remote_endpoint(server.url() + "/");
    }
    void TearDown() override { shared::set_remote_endpoint(""); }

    SummaryApiConfig config(const std::string& protocol, const std::string& key = "") {
        // A gateway config carries no base URL, since its address comes from the remote endpoint.
        // The other protocols talk to the test server directly through their own base URL.
        return {protocol, protocol == "gateway" ? "" : server.url(), key, "m"};
    }
    static std::string path_of(const std::string& protocol) {
        if (protocol == "openai") return "/chat/completions";
        if (protocol == "anthropic") return "/v1/messages";
        return "/v1/chat/completions";
    }

    // Sends the prompt "P" and blocks until the stream ends, recording both callbacks in the order
    // they fire. Without a cancel flag it passes one that stays false; that flag is static because
    // the client takes it by reference.
    Outcome run(const SummaryApiConfig& c, std::optional<ChatStreamLimits> limits = std::nullopt,
                const std::atomic<bool>* cancel = nullptr, std::optional<std::uint32_t> max_tokens = std::nullopt,
                std::optional<float> temperature = std::nullopt) {
        static const std::atomic<bool> never{false};
        Outcome o{Error{}, {}, {}};
        o.result = stream_chat_request(
            c, "P", max_tokens, temperature, cancel ? *cancel : never,
            [&](const std::string& p) { o.tokens.push_back(p); }, [&](const std::string& p) { o.thinking.push_back(p); },
            limits);
        return o;
    }
};

TEST_F(ChatClient, StreamsOfEveryProtocol) {
    // Anthropic reports the stop reason in one event and ends the stream with another, so the
    // truncated flag has to be remembered between the two.
    const std::string length_done = "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"}}\n\n"
                                    "data: {\"type\":\"message_stop\"}\n\n";
    // The chunks are what the server sends, one by one. The text field holds the full answer on
    // success and the exact error message when error is set.
    struct Case {
        const char* name;
        const char* protocol;
        std::vector<std::string> chunks;
        std::vector<std::string> tokens;
        std::string text;  // or the error
        bool truncated = false;
        bool error = false;
        std::vector<std::string> thinking = {};
    };
    const std::string split_body = oa("会议") + oa("总结") + "data: [DONE]\n\n";
    // Several rows place a piece "b" after the end marker, so a client that read on would return
    // "ab" instead of "a". Anthropic is the reverse: there [DONE] means nothing and "ab" is right.
    // A stream that simply closes is still a success, with whatever text had arrived.
    const Case cases[] = {
        {"openai split mid-line and mid-character", "openai", bytewise(split_body), {"会议", "总结"}, "会议总结"},
        {"gateway split the same way", "gateway", bytewise(split_body), {"会议", "总结"}, "会议总结"},
        {"anthropic split", "anthropic", bytewise(an("会") + an("议") + "data: {\"type\":\"message_stop\"}\n\n"),
         {"会", "议"}, "会议"},
        {"[DONE] without a blank ends openai", "openai", {oa("a"), "data:[DONE]\n\n", oa("b")}, {"a"}, "a"},
        {"[DONE] with CRLF ends the gateway", "gateway", {oa("a"), "data: [DONE]\r\n\r\n", oa("b")}, {"a"}, "a"},
        {"[DONE] is ignored by anthropic", "anthropic", {an("a"), "data: [DONE]\n\n", an("b")}, {"a", "b"}, "ab"},
        {"a final line without a line break is ignored", "openai", {oa("a"), "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}"},
         {"a"}, "a"},
        {"an empty piece: no token on a direct request", "openai", {oa(""), oa("x")}, {"x"}, "x"},
        {"an empty piece: one empty token on the gateway", "gateway", {oa(""), oa("x")}, {"", "x"}, "x"},
        {"content with length sets truncated", "openai", {oa("a", "length")}, {"a"}, "a", true},
        {"anthropic max_tokens then stop", "anthropic", {an("a"), length_done}, {"a"}, "a", true},
        {"null error member is ignored", "openai", {data(R"({"error":null,"choices":[{"delta":{"content":"k"}}]})")},
         {"k"}, "k"},
        {"string error member", "openai", {oa("a"), data(R"({"error":"bad"})"), oa("b")}, {"a"},
         "Provider error: unknown provider error", false, true},
        {"error object with a message", "anthropic", {data(R"({"type":"error","error":{"message":"overloaded"}})")}, {},
         "Provider error: overloaded", false, true},
        {"error objects are ignored on the gateway", "gateway",
         {data(R"({"error":{"message":"x"}})"), data(R"({"error":"y"})"), oa("ok")}, {"ok"}, "ok"},
        {"reasoning reaches on_thinking on the gateway", "gateway",
         {data(R"({"choices":[{"delta":{"reasoning_content":"hmm","content":"t"}}]})")}, {"t"}, "t", false, false,
         {"hmm"}},
        {"reasoning is ignored on a direct request", "openai",
         {data(R"({"choices":[{"delta":{"reasoning_content":"hmm","content":"t"}}]})")}, {"t"}, "t"},
        {"non-JSON data, comments and events are skipped", "openai",
         {": keep-alive\n\n", "event: ping\n\n", "data: not json\n\n", oa("z")}, {"z"}, "z"},
        {"a plain JSON body gives an empty answer", "openai", {R"({"id":"x"})"}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share a path, so each one has to replace the script of the row before it.
        server.script(path_of(c.protocol), {.chunks = c.chunks});
        auto o = run(config(c.protocol));
        // Checked before the result, because it holds for failures too: in the string error row
        // "a" was handed on before the error came, and "b" after it must not be.
        EXPECT_EQ(o.tokens, c.tokens);
        EXPECT_EQ(o.thinking, c.thinking);
        if (c.error) {
            ASSERT_FALSE(o.result.has_value());
            EXPECT_EQ(o.result.error().message, c.text);
        } else {
            ASSERT_TRUE(o.result.has_value()) << o.result.error().message;
            EXPECT_EQ(o.result->text, c.text);
            EXPECT_EQ(o.result->truncated, c.truncated);
        }
    }
}

TEST_F(ChatClient, ExactBodiesAndHeaders) {
    // Only the requests matter here. Anthropic gets an OpenAI chunk as its answer, which it skips,
    // and the call still succeeds with empty text.
    for (const char* p : {"openai", "anthropic", "gateway"}) server.script(path_of(p), {.chunks = {oa("x")}});
    ASSERT_TRUE(run(config("openai")).result.has_value());
    ASSERT_TRUE(run(config("anthropic")).result.has_value());
    ASSERT_TRUE(run(config("gateway"), std::nullopt, nullptr, 100, 1.5f).result.has_value());
    ASSERT_TRUE(run(config("anthropic", "k2"), std::nullopt, nullptr, std::nullopt, 0.25f).result.has_value());
    ASSERT_TRUE(run(config("openai", "k1")).result.has_value());
    auto r = server.requests();
    ASSERT_EQ(r.size(), 5u);
    // Keys come out sorted because nlohmann::json stores objects in a sorted map. The default
    // temperature is the float 0.7 widened to double, which prints as 0.699999988079071. Anthropic
    // gets no temperature unless the caller sets one, as the next body shows.
    EXPECT_EQ(r[0].body,
              R"({"max_tokens":4096,"messages":[{"content":"P","role":"user"}],"model":"m","stream":true,)"
              R"("temperature":0.699999988079071})");
    EXPECT_FALSE(r[0].header("Authorization"));
    EXPECT_EQ(r[0].header("Content-Type"), "application/json");
    EXPECT_EQ(r[1].body, R"({"max_tokens":4096,"messages":[{"content":"P","role":"user"}],"model":"m","stream":true})");
    EXPECT_EQ(r[1].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(r[2].body, R"({"feature":"summary","max_tokens":100,"messages":[{"content":"P","role":"user"}],)"
                         R"("model":"m","stream":true,"temperature":1.5})");
    // The gateway authenticates with the stored service credential set in SetUp, while the config
    // key is empty in this request.
    EXPECT_EQ(r[2].header("Authorization"), "Bearer svc-cred");
    EXPECT_TRUE(r[2].header("x-zel-session").has_value());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
    // missing header becomes an empty string and fails it.
    EXPECT_EQ(r[2].header("x-zel-request-id").value_or("").rfind("rq-", 0), 0u);
    // 0.25 and 1.5 are exact in binary, so they print unchanged, unlike the default.
    EXPECT_EQ(r[3].body, R"({"max_tokens":4096,"messages":[{"content":"P","role":"user"}],"model":"m","stream":true,)"
                         R"("temperature":0.25})");
    EXPECT_EQ(r[3].header("x-api-key"), "k2");
    EXPECT_EQ(r[4].header("Authorization"), "Bearer k1");
}

TEST_F(ChatClient, ErrorStatusesAndRefusals) {
    // After trimming, 301 characters remain, one more than the limit, so the f is cut off and an
    // ellipsis takes its place.
    const std::string body301 = "  " + std::string(300, 'e') + "f  ";
    server.script("/chat/completions", {.status = 401, .content_type = "text/plain", .chunks = {body301}});
    auto o = run(config("openai"));
    ASSERT_FALSE(o.result.has_value());
    EXPECT_EQ(o.result.error().message, "HTTP 401: " + std::string(300, 'e') + "…");
    // The page translates the status line by its key; the service's words go in as they came.
    ASSERT_NE(current_key(o.result.error()), nullptr);
    EXPECT_EQ(message_json(*current_key(o.result.error())),
              (nlohmann::ordered_json{{"key", "natChatHttp"},
                                      {"text", o.result.error().message},
                                      {"params", {{"status", "401"}, {"message", std::string(300, 'e') + "…"}}}}));

    // The gateway message keeps the body untrimmed, hence two spaces after the colon. 599 has no
    // standard reason phrase, so a fixed text stands in for it.
    server.script("/v1/chat/completions", {.status = 599, .content_type = "text/plain", .chunks = {" raw body "}});
    o = run(config("gateway"));
    EXPECT_EQ(o.result.error().message, "远程总结错误 (HTTP 599 <unknown status code>):  raw body ");

    // A redirect is an answer, never followed.
    server.script("/v1/messages", {.status = 302, .headers = {{"Location", "/elsewhere"}}, .chunks = {"moved"}});
    o = run(config("anthropic"));
    EXPECT_EQ(o.result.error().message, "HTTP 302: moved");

    // Every refusal below has to happen before anything is sent, so the server's request count
    // must be the same afterwards.
    const auto before = server.requests().size();
    struct Refusal {
        SummaryApiConfig config;
        std::string error;
    };
    // A line break or a DEL character in the key would make a malformed header, so both are
    // rejected. Plain http with a key is accepted for the loopback server in the tests above but
    // refused for another host. Names under .invalid are reserved and never resolve.
    const Refusal refusals[] = {
        {{"openai", "file:///tmp", "", "m"}, "Network error: invalid URL 'file:///tmp/chat/completions': unsupported scheme"},
        {{"openai", server.url(), "a\nb", "m"}, "Network error: failed to parse header value"},
        {{"anthropic", server.url(), "a\x7f", "m"}, "Network error: failed to parse header value"},
        {{"openai", "http://chat.example.invalid/v1", "sk", "m"},
         "Network error: refusing to send the service credential over plain http to chat.example.invalid"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.error);
        auto out = run(r.config);
        ASSERT_FALSE(out.result.has_value());
        EXPECT_EQ(out.result.error().message, r.error);
        const Message* key = current_key(out.result.error());
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->key, "natChatNetworkError");
    }
    EXPECT_EQ(server.requests().size(), before);

    shared::set_remote_endpoint("http://gw.example.invalid");
    EXPECT_EQ(run(config("gateway")).result.error().message,
              "远程总结请求失败: refusing to send the service credential over plain http to gw.example.invalid");
    shared::set_remote_endpoint("");
    EXPECT_EQ(run(config("gateway")).result.error().message, "远程服务未配置（缺少服务器地址）");
}

TEST_F(ChatClient, SilenceLimitsShortened) {
    // The head limit covers the wait for the response to begin, and between_chunks the silence
    // after that. 300 ms shows up as 0.3 in the messages.
    const ChatStreamLimits shortened{.head = 300ms, .between_chunks = 300ms};
    // The server sends one chunk and then stays silent for 10 s, far beyond the limit, so only the
    // client's own timer can end the call early. The text already received does not turn the
    // timeout into a success.
    server.script("/v1/chat/completions", {.chunks = {oa("a")}, .hold_after = 10s});
    EXPECT_EQ(run(config("gateway"), shortened).result.error().message, "远程总结超时（0.3s 无数据，疑似链路假死）");
    server.script("/chat/completions", {.chunks = {oa("a")}, .hold_after = 10s});
    EXPECT_EQ(run(config("openai"), shortened).result.error().message, "Stream interrupted: no data for 0.3 s");

    // A pause shorter than the limit resets it at every chunk.
    server.script("/chat/completions", {.chunks = {oa("a"), oa("b"), oa("c")}, .pause = 150ms});
    auto o = run(config("openai"), shortened);
    ASSERT_TRUE(o.result.has_value()) << o.result.error().message;
    EXPECT_EQ(o.result->text, "abc");

    // The wait for the response head counts too.
    test::HttpTestServer slow;
    slow.reply("POST", "/v1/chat/completions", {.body = oa("late"), .delay = 10s});
    shared::set_remote_endpoint(slow.url());
    EXPECT_EQ(run(config("gateway"), shortened).result.error().message, "远程总结超时（0.3s 无数据，疑似链路假死）");
}

TEST_F(ChatClient, CancelEndsWithTheTextSoFarEvenWhileSilent) {
    for (const char* protocol : {"gateway", "openai"}) {
        SCOPED_TRACE(protocol);
        // The chunk already says "length", yet a cancelled answer is reported as not truncated.
        // The long silence means the flag has to be noticed while no data arrives.
        server.script(path_of(protocol), {.chunks = {oa("first", "length")}, .hold_after = 60s});
        std::atomic<bool> cancel{false};
        std::thread canceller([&] {
            std::this_thread::sleep_for(300ms);
            cancel = true;
        });
        auto o = run(config(protocol), std::nullopt, &cancel);
        // The join has to come before the assertion: a failed ASSERT returns from the test, and
        // destroying a thread that is still joinable ends the whole process. The thread also
        // writes to the local cancel flag.
        canceller.join();
        ASSERT_TRUE(o.result.has_value()) << o.result.error().message;
        EXPECT_EQ(o.result->text, "first");
        EXPECT_FALSE(o.result->truncated);
    }
}

TEST_F(ChatClient, OverlongLineFailsTheStream) {
    server.script("/chat/completions", {.chunks = {oa("a"), "data: " + std::string(MAX_STREAM_LINE, 'x')}});
    auto o = run(config("openai"));
    EXPECT_EQ(o.tokens, std::vector<std::string>{"a"});
    EXPECT_EQ(o.result.error().message, "Stream interrupted: a stream line is longer than 8 MiB");
}

TEST_F(ChatClient, AnEndlessAnswerEndsAtTheCap) {
    // Answer text and reasoning count alike; the piece that would pass the cap is not handed on.
    const std::string reasoning = "data: " + nlohmann::json{{"choices", {{{"delta", {{"reasoning_content", "0123456789"}}}}}}}.dump() + "\n\n";
    struct Case { const char* protocol; std::string piece; const char* error; const char* key; };
    // With pieces of 10 bytes and a cap of 95, nine pieces make 90 and the tenth would make 100,
    // so nine callbacks are expected in total. The cap is checked before a piece is handed on.
    const Case cases[] = {
        {"openai", oa("0123456789"), "Stream interrupted: the answer is longer than 95 bytes", "natChatStreamInterrupted"},
        {"anthropic", an("0123456789"), "Stream interrupted: the answer is longer than 95 bytes", "natChatStreamInterrupted"},
        {"gateway", reasoning, "远程总结流错误: the answer is longer than 95 bytes", "natSummaryStreamError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        // The server's counter runs on from one protocol to the next, so each round waits for one
        // more than it found.
        const int before = server.abandoned();
        server.script(path_of(c.protocol), {.chunks = {c.piece}, .endless = true});
        // Starting from the protocol's defaults changes the cap alone and leaves the silence
        // limits as they are.
        ChatStreamLimits limits = default_chat_limits(c.protocol);
        limits.max_answer = 95;
        auto o = run(config(c.protocol), limits);
        ASSERT_FALSE(o.result.has_value());
        EXPECT_EQ(o.result.error().message, c.error);
        // Both layers reach the page as keys.
        ASSERT_NE(current_key(o.result.error()), nullptr);
        const auto sent = message_json(*current_key(o.result.error()));
        EXPECT_EQ(sent["key"], c.key);
        // The inner error travels as a complete keyed message inside the outer one's parameters,
        // not as flat text.
        EXPECT_EQ(sent["params"]["error"],
                  (nlohmann::ordered_json{{"key", "natChatAnswerTooLong"},
                                          {"text", "the answer is longer than 95 bytes"},
                                          {"params", {{"size", "95 bytes"}}}}));
        EXPECT_EQ(o.tokens.size() + o.thinking.size(), 9u);
        EXPECT_TRUE(server.wait_abandoned(before + 1, 20s));  // the connection was closed
    }
}

TEST_F(ChatClient, CancelEndsAnEndlessAnswerAndClosesTheConnection) {
    server.script("/chat/completions", {.chunks = {oa("x")}, .pause = 5ms, .endless = true});
    std::atomic<bool> cancel{false};
    std::size_t seen = 0;
    // The flag is raised inside the callback for the 20th piece. That piece still counts towards
    // the answer, but nothing after it may, so the text is exactly 20 characters. The last two
    // arguments are left to their defaults.
    auto result = stream_chat_request(config("openai"), "P", std::nullopt, std::nullopt, cancel,
                                      [&](const std::string&) {
                                          if (++seen == 20) cancel = true;
                                      });
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->text, std::string(20, 'x'));
    EXPECT_TRUE(server.wait_abandoned(1, 20s));
}

TEST(ChatClientParts, TruncateForLogAndBases) {
    // Exactly 300 characters are left after trimming, which is still within the limit, so no
    // ellipsis is added.
    EXPECT_EQ(truncate_for_log("  " + std::string(300, 'a') + "\n"), std::string(300, 'a'));
    std::string han;
    for (int i = 0; i < 301; ++i) han += "字";
    // The limit counts characters, not bytes: this character takes 3 bytes in UTF-8, so 300 of
    // them are 900 bytes. Cutting at 300 bytes would keep only 100.
    EXPECT_EQ(truncate_for_log(han), han.substr(0, 900) + "…");
    // Trailing slashes are all removed, so a path can be appended directly. Surrounding spaces are
    // left alone.
    EXPECT_EQ(provider_api_base({"openai", "http://h/v1//", "", ""}), "http://h/v1");
    EXPECT_EQ(provider_api_base({"openai", " http://h ", "", ""}), " http://h ");

    // An empty Anthropic key is still sent (as an empty header); an empty bearer is not.
    net::StreamRequest anthropic, openai;
    apply_provider_auth(anthropic, {"anthropic", "", "", ""});
    apply_provider_auth(openai, {"openai", "", "", ""});
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // The key goes into a list of its own, apart from ordinary headers such as the version.
    EXPECT_EQ(anthropic.credential_headers, (Headers{{"x-api-key", ""}}));
    EXPECT_EQ(anthropic.headers, (Headers{{"anthropic-version", "2023-06-01"}}));
    EXPECT_TRUE(openai.credential_headers.empty());
}

}  // namespace
}  // namespace ql::summary
