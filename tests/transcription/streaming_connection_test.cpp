/*
 * Checks how a streaming connection is addressed, authorised, refused and cached, using a loopback
 * WebSocket server that records each handshake. The fixture stores a credential, an endpoint, a
 * model and a language; warm_streaming_channel reads that stored state, while
 * connect_streaming_socket takes it all as arguments. Successful warm-ups are cached, so a test
 * that needs a real connection must first change the model, language or credential, or let the
 * entry age. The server's connection count tells a cached answer from a new attempt.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "transcription/asr_language.h"
#include "app/commands/remote_requests.h"
#include "common/log.h"
#include "support/http_test_server.h"
#include "support/remote_credential_fixture.h"
#include "support/temp_home.h"
#include "support/websocket_test_server.h"
#include "shared/remote_service.h"
#include "transcription/streaming_connection.h"

namespace ql::transcription {
namespace {

using namespace std::chrono_literals;

TEST(StreamingAddress, UrlAndEncoding) {
    struct Case {
        const char* base;
        const char* model;
        const char* language;
        bool free;
        const char* url;
    };
    const Case cases[] = {
        {"http://h:1/v1", "m-streaming", "zh", false, "ws://h:1/v1/audio/realtime-asr?model=m-streaming&language=zh"},
        {"https://h/v1", "a b/c", "", false, "wss://h/v1/audio/realtime-asr?model=a%20b%2Fc"},
        {"wss://h/v1", "m", " zh", true, "wss://h/v1/audio/realtime-asr?model=m&language=%20zh&free=1"},
        {"HTTPS://h/v1", "-._~é", "", false, "HTTPS://h/v1/audio/realtime-asr?model=-._~%C3%A9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(streaming_asr_url(c.base, c.model, c.language, c.free), c.url);
    }
}

// A private configuration pointing at a loopback WebSocket server, with a stored credential.
struct StreamingChannel : ::testing::Test {
    test::TempHome home;
    test::RemoteCredentialFixture credential;
    test::WebSocketTestServer server;

    void SetUp() override {
        credential.set("sk-test");
        configure(server.url(), "m-streaming");
        // These settings are made through free functions and not held by the fixture, so each test
        // sets both to known values instead of inheriting them from an earlier one.
        transcription::set_audio_test_language(std::nullopt);
        transcription::set_recognition_language_preference("zh");
    }
    void TearDown() override {
        shared::set_remote_endpoint("");
        // Clears the mode as well, because the health test switches it to streaming.
        ASSERT_TRUE(shared::set_remote_model_choice({.asr = "", .asr_mode = ""}).has_value());
    }
    static void configure(const std::string& endpoint, const std::string& model) {
        shared::set_remote_endpoint(endpoint);
        ASSERT_TRUE(shared::set_remote_model_choice({.asr = model}).has_value());
    }
};

TEST_F(StreamingChannel, HeadersAndLanguagePart) {
    struct Case {
        const char* language;
        const char* query;
    };
    // Only the exact word auto and blank text drop the parameter. Auto with a capital is sent as
    // written, and " zh" keeps its leading space, encoded as %20.
    const Case cases[] = {
        {"zh", "&language=zh"}, {"Auto", "&language=Auto"}, {" zh", "&language=%20zh"},
        {"auto", ""},           {"", ""},                   {"  ", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        const std::string model = fmt::format("m{}", ++n);  // a fresh cache key each time
        configure(server.url(), model);
        transcription::set_recognition_language_preference(c.language);
        ASSERT_TRUE(warm_streaming_channel().has_value());
        // The count grows by one per row only because each model name is new; a repeated name and
        // language would be answered from the cache with no handshake to inspect.
        ASSERT_EQ(server.handshakes().size(), static_cast<std::size_t>(n));
        const auto hs = server.handshakes().back();
        EXPECT_EQ(hs.target, fmt::format("/v1/audio/realtime-asr?model={}{}", model, c.query));
        EXPECT_EQ(hs.header("Authorization"), "Bearer sk-test");
        EXPECT_TRUE(hs.header("x-zel-session").value_or("").starts_with("proc-"));
        EXPECT_FALSE(hs.header("User-Agent").has_value());
        EXPECT_FALSE(hs.header("Origin").has_value());
        EXPECT_FALSE(hs.header("Sec-WebSocket-Protocol").has_value());
    }
}

TEST_F(StreamingChannel, HeaderRulesAndRefusals) {
    const std::string base = server.url() + "/v1";
    // An invalid session id only loses its header.
    auto open = connect_streaming_socket(base, "m", "sk", "", "a\nb", true, 5s);
    ASSERT_TRUE(open.has_value()) << open.error().message;
    ASSERT_TRUE(server.wait_for_handshakes(1, 5s));
    EXPECT_FALSE(server.handshakes()[0].header("x-zel-session").has_value());
    EXPECT_TRUE(server.handshakes()[0].target.ends_with("&free=1"));
    // Lets go of the socket before the refusal cases start counting connections.
    open->reset();

    struct Case {
        std::string base;
        std::string credential;
        std::string error;
    };
    // Each row fails on its input alone: a line break in the credential, a credential over plain
    // http to a host that is not loopback, a space in the host, no host, and a scheme the
    // connector does not accept in capitals.
    const Case cases[] = {
        {base, "sk\nx", "failed to parse header value"},
        {"http://quorumlane.invalid/v1", "sk", "refusing to send the service credential over plain http to quorumlane.invalid"},
        {"http://h x/v1", "", "无效的 WS 地址: invalid character 0x20 in URI"},
        {"ws:/v1", "", "URL has no host"},
        {"HTTPS://127.0.0.1:1/v1", "", "WebSocket 连接失败: unsupported URL scheme 'HTTPS'"},
    };
    const std::size_t before = server.tcp_connections();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        auto r = connect_streaming_socket(c.base, "m", c.credential, "", "s", false, 5s);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.error);
    }
    // Only the first row points at this server, so the unchanged count shows that a malformed
    // credential is refused before any connection is made.
    EXPECT_EQ(server.tcp_connections(), before);

    // A refused upgrade names the service's status; a refused credential is called one.
    const struct {
        int status;
        const char* error;
    } refusals[] = {
        {401, "WebSocket 连接失败: 鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）（HTTP 401 Unauthorized）"},
        {403, "WebSocket 连接失败: 鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）（HTTP 403 Forbidden）"},
        {500, "WebSocket 连接失败: The WebSocket handshake was declined by the remote peer (HTTP 500 Internal Server Error)"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.status);
        server.set_handshake(test::WebSocketTestServer::Handshake::Refuse, c.status);
        auto refused = connect_streaming_socket(base, "m", "sk", "", "s", false, 5s);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message, c.error);
        // The page gets the same words as keys: the refusal nested in the connection's failure.
        ASSERT_TRUE(refused.error().key);
        const Message& outer = *refused.error().key;
        EXPECT_EQ(outer.key, "natWsConnectFailed");
        EXPECT_EQ(outer.text, c.error);
        ASSERT_EQ(outer.params.size(), 1u);
        // Only 401 and 403 are reported as a refused credential and carry a nested message. A 500
        // has a plain parameter, so the checks on the nested part are skipped.
        if (c.status == 500) {
            EXPECT_TRUE(outer.params[0].nested.empty());
            continue;
        }
        ASSERT_EQ(outer.params[0].nested.size(), 1u);
        const Message& inner = outer.params[0].nested[0];
        EXPECT_EQ(inner.key, "natCredentialRefusedHttp");
        ASSERT_EQ(inner.params.size(), 1u);
        EXPECT_EQ(inner.params[0].name, "status");
        EXPECT_EQ(inner.params[0].text, c.status == 401 ? "401 Unauthorized" : "403 Forbidden");
    }
}

// The cache remembers one success, not one per language: zh connects, en replaces it, and going
// back to zh connects again, which makes three connections.
TEST_F(StreamingChannel, WarmupCachesSuccessPerConfiguration) {
    runtime::ManualClock clock;
    log::Capture logs;
    ASSERT_TRUE(warm_streaming_channel(clock).has_value());
    ASSERT_TRUE(warm_streaming_channel(clock).has_value());
    EXPECT_EQ(server.tcp_connections(), 1u);
    const auto lines = logs.messages();
    const auto passed = std::count_if(lines.begin(), lines.end(),
                                      [](const std::string& m) { return m.find("预检通过") != std::string::npos; });
    EXPECT_EQ(passed, 1);
    EXPECT_TRUE(logs.contains(fmt::format("✅ 远程流式识别通道预检通过: {}/v1 model=m-streaming", server.url())));

    transcription::set_recognition_language_preference("en");
    ASSERT_TRUE(warm_streaming_channel(clock).has_value());
    transcription::set_recognition_language_preference("zh");
    ASSERT_TRUE(warm_streaming_channel(clock).has_value());
    EXPECT_EQ(server.tcp_connections(), 3u);

    // A failure leaves the last success in place.
    server.set_handshake(test::WebSocketTestServer::Handshake::Refuse);
    transcription::set_recognition_language_preference("en");
    auto failed = warm_streaming_channel(clock);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message.starts_with("WebSocket 连接失败: "));
    transcription::set_recognition_language_preference("zh");
    // The server refuses everyone at this point, so success can only come from the cache. The
    // count of 4 is the failed en attempt, which did not push out the zh entry.
    EXPECT_TRUE(warm_streaming_channel(clock).has_value());
    EXPECT_EQ(server.tcp_connections(), 4u);

    // A new credential, or an entry 300 s old, connects again.
    server.set_handshake(test::WebSocketTestServer::Handshake::Accept);
    credential.set("sk-other");
    ASSERT_TRUE(warm_streaming_channel(clock).has_value());
    EXPECT_EQ(server.tcp_connections(), 5u);
    // At 299 s the entry still answers; one more second makes it 300 s old, and the sixth
    // connection follows.
    clock.advance(299s);
    ASSERT_TRUE(warm_streaming_channel(clock).has_value());
    EXPECT_EQ(server.tcp_connections(), 5u);
    clock.advance(1s);
    ASSERT_TRUE(warm_streaming_channel(clock).has_value());
    EXPECT_EQ(server.tcp_connections(), 6u);
    // Both test credentials begin with sk-, so this catches either of them in a log line.
    for (const auto& line : logs.messages()) EXPECT_EQ(line.find("sk-"), std::string::npos) << line;
}

TEST_F(StreamingChannel, WarmupFailures) {
    ASSERT_TRUE(warm_streaming_channel().has_value());
    // The success just cached must not hide a missing setting: with no model chosen the warm-up
    // fails instead of answering from the cache.
    configure(server.url(), "");
    EXPECT_EQ(warm_streaming_channel().error().message, "未选择远程流式识别模型");
    // Model and endpoint are both empty now, and the endpoint's message is the one returned, so
    // that check comes first.
    shared::set_remote_endpoint("");
    EXPECT_EQ(warm_streaming_channel().error().message, "远程服务未配置（缺少服务器地址）");

    // A new model name avoids the cached success. The server then leaves the upgrade unanswered,
    // so this step waits for the real 10 s timeout.
    configure(server.url(), "m-silent");
    server.set_handshake(test::WebSocketTestServer::Handshake::Silent);
    EXPECT_EQ(warm_streaming_channel().error().message, "流式识别连接超时（10s）");
}

TEST_F(StreamingChannel, StartupTaskRunsOnceSetupIsReady) {
    // Has to come before the task, which runs directly on this thread and depends on setup being
    // ready.
    mark_setup_ready();
    log::Capture logs;
    streaming_warmup_task();
    EXPECT_TRUE(logs.contains("Streaming channel warm-up: ✅ ok（结果已缓存）"));
    configure(server.url(), "");
    streaming_warmup_task();
    // A missing model is logged as a skip and not as a failure, and the connection count stays at
    // 1.
    EXPECT_TRUE(logs.contains("Streaming channel warm-up: 跳过（未选择远程流式识别模型）"));
    EXPECT_EQ(server.tcp_connections(), 1u);
}

TEST_F(StreamingChannel, SecureChannelVerifiesTheServer) {
    test::WebSocketTestServer secure(true);
    configure(secure.url(), "m-secure");
    // The test server's certificate comes from its own authority, which the system does not know,
    // so the TLS handshake must fail. That failure is not cached, and the same configuration is
    // tried again below.
    auto untrusted = warm_streaming_channel();
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_TRUE(untrusted.error().message.starts_with("WebSocket 连接失败: ")) << untrusted.error().message;

    ::setenv("SSL_CERT_FILE", secure.ca_file().c_str(), 1);
    // SSL_CERT_FILE applies to the whole process, so it is set for this one call and removed
    // before the assertions, where a failure would return early and leave it in place.
    auto trusted = warm_streaming_channel();
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(trusted.has_value()) << trusted.error().message;
    // Only the second attempt got as far as a WebSocket handshake; the first stopped at the
    // certificate, before the credential header could be sent.
    ASSERT_EQ(secure.handshakes().size(), 1u);
    EXPECT_EQ(secure.handshakes()[0].header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(secure.handshakes()[0].header("Host"), fmt::format("localhost:{}", secure.port()));
}

TEST_F(StreamingChannel, HealthCommandProbesTheStoredChannel) {
    test::HttpTestServer health;
    health.reply("GET", "/health", {.body = "ok"});
    ASSERT_TRUE(shared::set_remote_model_choice({.asr_mode = "streaming"}).has_value());
    // The address passed in serves only the HTTP check; the streaming probe uses the stored
    // configuration. The second round is answered from the cache, hence one connection in total.
    for (int i = 0; i < 2; ++i) {
        auto r = app::check_remote_asr_health_cmd(health.url());
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ((*r)["streamingOk"], true);
        EXPECT_TRUE((*r)["streamingError"].is_null());
    }
    EXPECT_EQ(server.tcp_connections(), 1u);

    // Without a new model name the cached success would hide the closed port.
    configure(server.url(), "m-refused");
    server.stop_listening();
    auto r = app::check_remote_asr_health_cmd(health.url());
    ASSERT_TRUE(r.has_value());
    // The two results are independent: the HTTP check still passes while the streaming probe
    // reports its own error.
    EXPECT_EQ((*r)["ok"], true);
    EXPECT_EQ((*r)["streamingOk"], false);
    EXPECT_TRUE((*r)["streamingError"].get<std::string>().starts_with("WebSocket 连接失败: ")) << *r;
}

}  // namespace
}  // namespace ql::transcription
