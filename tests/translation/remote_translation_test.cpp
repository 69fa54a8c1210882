// The remote engine against real streaming servers on the loopback. Every connection is
// pinned to 127.0.0.1, so a request that should have been refused could reach nothing else.

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "net/stream_http.h"
#include "support/http_test_server.h"
#include "support/remote_credential_fixture.h"
#include "support/sse_test_server.h"
#include "translation/remote_translation.h"
#include "translation_fixture.h"

namespace ql::translation {
namespace {

using namespace std::chrono_literals;
using test::StreamScript;

const std::string PATH = "/v1/chat/completions";

struct Call {
    // Starts as an error, so a run that never assigned it cannot pass for a success.
    Result<RemoteTranslation> result{Error{}};
    std::vector<std::string> pieces;
};

// Connects the engine to a scripted local server. Back-off waits are recorded in `delays` and not
// slept, so tests can check the retry schedule without spending seconds on it.
class RemoteTranslate : public ::testing::Test {
protected:
    test::TranslationStateGuard guard;
    test::RemoteCredentialFixture credential;
    test::SseTestServer server;
    std::vector<std::chrono::milliseconds> delays;

    void SetUp() override {
        credential.set("svc-cred");
        // The added slash checks that joining the endpoint and the path gives no double slash,
        // because the server is scripted for exactly `PATH`.
        shared::set_remote_endpoint(server.url() + "/");
        configure({});
    }

    void configure(RemoteTranslateConfig c) {
        c.sleep = [this](std::chrono::milliseconds d) { delays.push_back(d); };
        c.pin_to_loopback = true;
        // A wait still at 15 s is taken as not set by the test and cut to 3 s, so that a hanging
        // case fails soon. Other values, such as 300 ms, are kept.
        if (c.header_wait == 15s) c.header_wait = 3s;
        if (c.idle_wait == 15s) c.idle_wait = 3s;
        set_remote_translate_config(c);
    }

    // With the default of 0 retries a run makes one attempt; tests about retries must pass a
    // count.
    Call run(const std::string& text, const std::string& direction = "zh-en", std::uint32_t retries = 0,
             bool asr_mode = true) {
        Call c;
        // The sink writes into the local `c` by reference, which holds because the call finishes
        // before `c` is returned.
        const TokenSink sink = [&c](const std::string& p) { c.pieces.push_back(p); };
        c.result = translate_via_remote(text, direction, asr_mode, retries, &sink);
        return c;
    }
};

TEST_F(RemoteTranslate, SendsOneSortedBodyWithTheServiceHeaders) {
    server.script(PATH, {.chunks = {test::chat_delta_event("Hello"), "data: [DONE]\n\n"}});
    // The token limit is twice the number of characters, held between 64 and 1024: 10 would give
    // 20 and is raised to 64, 40 gives 80, and 600 would give 1200 and is cut to 1024. Each
    // character here takes three bytes, so counting bytes would give other limits.
    for (const auto& [chars, tokens] : std::vector<std::pair<int, int>>{{10, 64}, {40, 80}, {600, 1024}}) {
        SCOPED_TRACE(chars);
        std::string text;
        for (int i = 0; i < chars; ++i) text += "字";
        auto c = run(text);
        ASSERT_TRUE(c.result.has_value()) << c.result.error().message;
        const auto sent = server.requests().back();
        const auto body = nlohmann::json::parse(sent.body);
        EXPECT_EQ(body["max_tokens"], tokens);
        // The raw text is searched because parsing would hide the key order. The two searches
        // further down likewise pin content before role, and the messages before the model.
        EXPECT_EQ(sent.body.find("{\"feature\":\"translate\",\"max_tokens\":"), 0u) << sent.body;
        EXPECT_EQ(body["model"], "remote");
        EXPECT_EQ(body["source_text"], text);
        EXPECT_EQ(body["source_lang"], "zh");
        EXPECT_EQ(body["target_lang"], "en");
        EXPECT_EQ(body["stream"], true);
        EXPECT_EQ(body["temperature"], 0.3);
        EXPECT_NE(sent.body.find("[{\"content\":\"<｜hy_begin"), std::string::npos);
        EXPECT_NE(sent.body.find("\"role\":\"user\"}],\"model\":"), std::string::npos);
        EXPECT_EQ(sent.header("Authorization"), "Bearer svc-cred");
        EXPECT_TRUE(sent.header("x-zel-session").has_value());
        // A missing header becomes an empty string, which fails the prefix test in the normal way.
        EXPECT_EQ(sent.header("x-zel-request-id").value_or("").rfind("rq-", 0), 0u);
    }
}

TEST_F(RemoteTranslate, ReadsTheStreamLineByLine) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string text;
        std::vector<std::string> pieces;
    };
    std::vector<std::string> split_everywhere;
    // One byte per chunk also cuts through the multi-byte characters, so the reader has to collect
    // bytes up to the line end before decoding. The pieces must still arrive as the two whole
    // deltas.
    for (char ch : test::chat_delta_event("你好") + test::chat_delta_event(" 世界") + "data: [DONE]\n") split_everywhere.emplace_back(1, ch);
    // Where an end marker is tested, a further delta "B" follows it: it must be absent from the
    // text if the marker counted, and present if it did not.
    const Case cases[] = {
        {"line and character split across chunks", split_everywhere, "你好 世界", {"你好", " 世界"}},
        {"done without a space", {test::chat_delta_event("A"), "data:[DONE]\n", test::chat_delta_event("B")}, "A", {"A"}},
        {"done with blanks and a carriage return", {test::chat_delta_event("A"), "   data: [DONE] \r\n", test::chat_delta_event("B")}, "A", {"A"}},
        {"done followed by text is no end", {test::chat_delta_event("A"), "data: [DONE] more\n", test::chat_delta_event("B")}, "AB", {"A", "B"}},
        {"junk lines contribute nothing",
         {": comment\n", "event: x\n", "data: {not json\n", "data: {\"choices\":[]}\n", "data: {\"choices\":[{\"delta\":{\"content\":7}}]}\n",
          test::chat_delta_event("A")},
         "A",
         {"A"}},
        {"body ends without done; the last partial line is dropped", {test::chat_delta_event("A"), "data: {\"choices\":[{\"delta\":{\"content\":\"B\"}}]}"}, "A", {"A"}},
        {"an empty content still reaches the sink", {test::chat_delta_event(""), test::chat_delta_event("A")}, "A", {"", "A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script(PATH, {.chunks = c.chunks});
        // The Chinese answer of the first case passes unfiltered here, whereas an echo of the
        // source under zh-en is discarded in a later test.
        auto call = run("原文", "zh-fr");
        ASSERT_TRUE(call.result.has_value()) << call.result.error().message;
        EXPECT_EQ(call.result->text, c.text);
        EXPECT_FALSE(call.result->output_filtered);
        // The pieces are the text as it streamed in, including an empty one, which the joined text
        // alone could not show.
        EXPECT_EQ(call.pieces, c.pieces);
    }
}

// A retryable status leads to retries + 1 attempts, here 3 + 1 = 4, and the last error is
// returned. The 400 status is retried only when its body reports `too_many_jobs`.
TEST_F(RemoteTranslate, StatusesRetriesAndBackOff) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::uint32_t retries;
        std::size_t attempts;
        std::string error;
    };
    const Case cases[] = {
        {"503 is retried", 503, "busy", 3, 4, "远程翻译错误 (HTTP 503 Service Unavailable): busy"},
        {"429 is retried", 429, "", 3, 4, "远程翻译错误 (HTTP 429 Too Many Requests): "},
        {"400 is not", 400, "bad", 3, 1, "远程翻译错误 (HTTP 400 Bad Request): bad"},
        {"400 with too_many_jobs is", 400, "{\"error\":\"too_many_jobs\"}", 3, 4,
         "远程翻译错误 (HTTP 400 Bad Request): {\"error\":\"too_many_jobs\"}"},
        {"404 empty", 404, "", 3, 1, "远程翻译错误 (HTTP 404 Not Found): "},
        {"no retries asked", 503, "x", 0, 1, "远程翻译错误 (HTTP 503 Service Unavailable): x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::Capture capture;
        delays.clear();
        // The server keeps the requests of earlier cases, so attempts are counted as a difference.
        const auto before = server.requests().size();
        server.script(PATH, {.status = c.status,
                             .content_type = "text/plain",
                             .chunks = c.body.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.body}});
        auto call = run("你好", "zh-en", c.retries);
        ASSERT_FALSE(call.result.has_value());
        EXPECT_EQ(call.result.error().message, c.error);
        EXPECT_EQ(server.requests().size() - before, c.attempts);
        const std::vector<std::chrono::milliseconds> all{1000ms, 2000ms, 4000ms};
        // There is one wait between two attempts, doubling from 1000 ms: 4 attempts give 1000,
        // 2000 and 4000, and a single attempt gives none.
        EXPECT_EQ(delays, std::vector(all.begin(), all.begin() + static_cast<long>(c.attempts - 1)));
        if (c.attempts == 4) {
            EXPECT_TRUE(capture.contains("4000ms 后第 3/3 次重试: " + c.error));
        }
    }
}

// Two separate limits apply to the 5000-byte body: the returned message carries 1000 bytes of it,
// as configured, and the log 200.
TEST_F(RemoteTranslate, ErrorBodiesAreBoundedAndLoggedShort) {
    configure({.max_error_body = 1000});
    log::Capture capture;
    server.script(PATH, {.status = 502, .content_type = "text/plain", .chunks = {std::string(5000, 'e')}});
    auto call = run("你好");
    ASSERT_FALSE(call.result.has_value());
    EXPECT_EQ(call.result.error().message, "远程翻译错误 (HTTP 502 Bad Gateway): " + std::string(1000, 'e'));
    EXPECT_TRUE(capture.contains("响应前 200 字: " + std::string(200, 'e')));
    // A run of 201 letters in any captured line would mean that the longer error message had been
    // logged as well.
    EXPECT_FALSE(capture.contains(std::string(201, 'e')));
}

TEST_F(RemoteTranslate, EmptyAnswersAreRetriedOnTheSameCounter) {
    // Nothing at all, then text the cleaning discards (an echo of the Chinese source).
    server.script(PATH, {.chunks = {"data: [DONE]\n"}});
    auto nothing = run("你好", "zh-en", 0);
    ASSERT_TRUE(nothing.result.has_value());
    // An empty answer that uses up its retries is still a success with empty text, not an error.
    // `output_filtered` tells whether the server sent nothing or the cleaning removed what it
    // sent.
    EXPECT_EQ(nothing.result->text, "");
    EXPECT_FALSE(nothing.result->output_filtered);

    log::Capture capture;
    server.script(PATH, {.chunks = {test::chat_delta_event("你好"), "data: [DONE]\n"}});
    auto echo = run("你好", "zh-en", 2);
    ASSERT_TRUE(echo.result.has_value());
    EXPECT_EQ(echo.result->text, "");
    EXPECT_TRUE(echo.result->output_filtered);
    // The first call had no retries and added no waits, so both entries belong to the echo: 2
    // retries, 3 attempts.
    EXPECT_EQ(delays, (std::vector{1000ms, 2000ms}));
    EXPECT_TRUE(capture.contains("翻译清洗后为空（上游输出为回声/非目标语言），1000ms 后第 1/2 次重试"));
    EXPECT_TRUE(capture.contains("（空结果，将按失败处理）"));
}

TEST_F(RemoteTranslate, SilencesAndOverlongLines) {
    configure({.header_wait = 300ms, .idle_wait = 300ms});
    test::HttpTestServer silent;
    // The reply comes after 3 s, ten times the allowed wait for the response head.
    silent.reply("POST", PATH, {.status = 200, .body = "data: [DONE]\n", .delay = 3s});
    shared::set_remote_endpoint(silent.url());
    auto head = run("你好", "zh-en", 1);
    ASSERT_FALSE(head.result.has_value());
    EXPECT_EQ(head.result.error().message, "远程翻译请求超时（0.3s 未收到响应头，疑似链路假死）");
    EXPECT_EQ(silent.requests().size(), 2u);  // a time-out is retried

    shared::set_remote_endpoint(server.url());
    // Holding the connection open after the first event lets the head arrive in time, so it is the
    // idle limit that fires.
    server.script(PATH, {.chunks = {test::chat_delta_event("A")}, .hold_after = 3s});
    auto idle = run("你好");
    ASSERT_FALSE(idle.result.has_value());
    EXPECT_EQ(idle.result.error().message, "远程翻译超时（0.3s 无数据，疑似链路假死）");
    // Text already handed to the sink stays delivered although the call fails.
    EXPECT_EQ(idle.pieces, std::vector<std::string>{"A"});

    // This starts from a fresh configuration, so the idle wait is back at 3 s and the 150 ms
    // pauses do not trigger it. Three pauses between four chunks make 450 ms, which exceeds the
    // 400 ms allowed for the whole stream.
    configure({.live_limit = 400ms});
    server.script(PATH, {.chunks = {test::chat_delta_event("A"), test::chat_delta_event("B"), test::chat_delta_event("C"), test::chat_delta_event("D")}, .pause = 150ms});
    auto whole = run("你好");
    ASSERT_FALSE(whole.result.has_value());
    EXPECT_EQ(whole.result.error().message.rfind("远程翻译流错误: ", 0), 0u) << whole.result.error().message;

    configure({.max_line = 64});
    // The line has 106 bytes and no line end, so the limit has to apply to the part collected so
    // far and not only to finished lines.
    server.script(PATH, {.chunks = {"data: " + std::string(100, 'x')}});
    auto overlong = run("你好");
    ASSERT_FALSE(overlong.result.has_value());
    EXPECT_EQ(overlong.result.error().message, "远程翻译流错误: a stream line is longer than 64 bytes");
}

TEST_F(RemoteTranslate, PreparationFailuresSendNothing) {
    // An unknown direction is refused despite the 3 retries allowed.
    auto direction = run("你好", "zh-xx", 3);
    ASSERT_FALSE(direction.result.has_value());
    EXPECT_EQ(direction.result.error().message, "不支持的翻译方向: zh-xx");

    // The pinned client does reach the server under a foreign host name …
    const std::string foreign = "http://remote.example:" + server.url().substr(server.url().rfind(':') + 1);
    server.script(PATH, {.chunks = {test::chat_delta_event("A")}});
    // This control request proves that the foreign name would reach the test server. Without it,
    // an unchanged request count below could simply mean that the name did not resolve.
    const auto control = net::stream_request(
        {.method = "POST", .url = foreign + PATH, .body = "{}", .pin_to_loopback = true}, {});
    EXPECT_EQ(control.head.status, 200);
    // Taken after the control request, which is itself counted.
    const auto reached = server.requests().size();

    // … yet the credential is never sent there in clear, and nothing is retried.
    shared::set_remote_endpoint(foreign);
    auto refused = run("你好", "zh-en", 3);
    ASSERT_FALSE(refused.result.has_value());
    EXPECT_EQ(refused.result.error().message, "refusing to send the service credential over plain http to remote.example");
    EXPECT_EQ(server.requests().size(), reached);
    // Covers both failing calls above: each was allowed 3 retries and used none.
    EXPECT_TRUE(delays.empty());

    shared::set_remote_endpoint("");
    auto unset = run("你好");
    ASSERT_FALSE(unset.result.has_value());
    EXPECT_EQ(unset.result.error().message, "远程服务未配置（缺少服务器地址）");
}

TEST_F(RemoteTranslate, CallsTakeTurns) {
    // The paused stream keeps the first call busy for longer than 100 ms, so the waiting second
    // call has to log its queueing.
    configure({.queue_warning = 100ms});
    server.script(PATH, {.chunks = {test::chat_delta_event("Hello"), "data: [DONE]\n"}, .pause = 300ms});
    log::Capture capture;
    Call first, second;
    std::thread a([&] { first = run("第一"); });
    while (server.requests().empty()) std::this_thread::sleep_for(5ms);
    // Started only once the server has seen the first request; otherwise either thread could be
    // the first to send.
    std::thread b([&] { second = run("第二"); });
    // Both threads must be finished before `first` and `second` are read, since nothing else
    // guards them.
    a.join();
    b.join();
    ASSERT_TRUE(first.result.has_value() && second.result.has_value());
    // Between the two requests the first call has finished.
    std::vector<std::string> stages;
    // Reduces the log to the two stages in the order they were written. Overlapping calls would
    // show two "sent" entries in a row.
    for (const auto& m : capture.messages()) {
        if (m.find("阶段=sent") != std::string::npos) stages.push_back("sent");
        if (m.find("✅ 远程翻译完成") != std::string::npos) stages.push_back("done");
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"sent", "done", "sent", "done"}));
    EXPECT_TRUE(capture.contains("排队等待"));
}

}  // namespace
}  // namespace ql::translation
