// Which engine the saved choice means, the check before recognition starts, and the
// provider live transcription is built with: both read the same choice the same way.
#include <gtest/gtest.h>

#include "common/log.h"
#include "live_fixture.h"
#include "support/http_test_server.h"
#include "transcription/engine_selection.h"
#include "transcription/engine_slots.h"
#include "transcription/live_provider.h"
#include "transcription/remote_asr_provider.h"
#include "transcription/remote_asr_streaming_provider.h"
#include "transcription/sherpa_onnx_provider.h"
#include "transcription/x_asr_provider.h"
#include "transcription/asr_language.h"

namespace ql::transcription {
namespace {

using namespace std::chrono_literals;

// Not every provider can be cast through as_any; tests ask the type system directly.
template <class T>
bool is(const std::shared_ptr<TranscriptionProvider>& p) {
    // A null provider gives false here, because dynamic_cast of a null pointer is null.
    return dynamic_cast<T*>(p.get()) != nullptr;
}

constexpr const char* FALLBACK_WARNING = "远程 ASR 已选择但总开关已关，回落本地 SenseVoice";
constexpr const char* NO_REMOTE_MODEL = "未选择远程识别模型。请在录音弹窗或「设置 → 远程服务」里选择识别模型。";

// Each row is one saved choice with the engine it must give. A remote choice is recognised by
// provider or by model id, and without a usable service it becomes local sense-voice with a
// warning. The streaming model r-aro-480ms wins over a remote provider only while the service is
// usable. Ids are compared by exact case: "Qwen3-asr-remote" counts as an ordinary offline model,
// and "Sherpaonnx" is refused.
TEST(EngineKind, FirstMatchingRowDecides) {
    using K = EngineKind;
    struct Case {
        const char* provider;
        const char* model;
        bool remote_usable;
        std::optional<K> kind;  // none: refused
        // Not compared for refused rows, which leave the loop body after the error text is
        // checked.
        const char* runs_model;
        bool falls_back;
    };
    const Case cases[] = {
        {"remote-qwen3-asr", "sense-voice", false, K::LocalOffline, "sense-voice", true},
        {"remote-qwen3-asr", "sense-voice", true, K::Remote, "sense-voice", false},
        {"sherpaonnx", "qwen3-asr-remote", true, K::Remote, "qwen3-asr-remote", false},
        {"sherpaonnx", "qwen3-asr-remote-streaming", false, K::LocalOffline, "sense-voice", true},
        {"remote-qwen3-asr", "r-aro-480ms", true, K::LocalStreaming, "r-aro-480ms", false},
        {"remote-qwen3-asr", "r-aro-480ms", false, K::LocalOffline, "sense-voice", true},
        {"sherpaonnx", "r-aro-480ms", false, K::LocalStreaming, "r-aro-480ms", false},
        {"anything", "r-aro-480ms", true, K::LocalStreaming, "r-aro-480ms", false},
        {"sherpaonnx", "my-model", true, K::LocalOffline, "my-model", false},
        {"sherpaonnx", "Qwen3-asr-remote", true, K::LocalOffline, "Qwen3-asr-remote", false},
        {"r-aro", "sense-voice", true, std::nullopt, "", false},
        {"Sherpaonnx", "sense-voice", true, std::nullopt, "", false},
        {"", "", true, std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " / " + c.model + (c.remote_usable ? " (usable)" : " (off)"));
        // A new capture for each row, so a warning logged by an earlier row can't count for this
        // one.
        log::Capture logs;
        auto choice = choose_engine_kind(c.provider, c.model, c.remote_usable);
        // Compared in both directions: a row that doesn't fall back must not log the warning.
        EXPECT_EQ(logs.contains(FALLBACK_WARNING), c.falls_back);
        // A mismatch ends the whole test, not just this row, because the lines below read both
        // optionals.
        ASSERT_EQ(choice.has_value(), c.kind.has_value());
        if (!choice) {
            EXPECT_EQ(choice.error().message, std::string("Provider '") + c.provider +
                                                  "' is not supported. Use 'sherpaonnx', 'r-aro', or 'remote-qwen3-asr'.");
            continue;
        }
        EXPECT_EQ(choice->kind, *c.kind);
        EXPECT_EQ(choice->model, c.runs_model);
    }
}

TEST(EngineKind, RemoteRecordLosesEveryTrailingSlash) {
    struct Case {
        const char* given;
        const char* endpoint;
    };
    for (const auto& c : {Case{"h//", "h"}, Case{"http://a/b/", "http://a/b"}, Case{"///", ""}, Case{"x", "x"}}) {
        const auto record = build_remote_endpoint_config(c.given, "m", "en");
        EXPECT_EQ(record.endpoint, c.endpoint) << c.given;
        EXPECT_EQ(record.model, "m");
        EXPECT_EQ(record.language, "en");
    }
}

// No language, "auto" and blank text, including the ideographic space U+3000, are all sent as an
// empty string. Anything else passes through unchanged: " en " keeps its spaces and "AUTO" is not
// taken for "auto".
TEST(EngineKind, StreamingLanguage) {
    struct Case {
        std::optional<std::string> given;
        const char* sent;
    };
    const Case cases[] = {{std::nullopt, ""}, {"auto", ""}, {"", ""}, {"  ", ""}, {"\u3000", ""}, {"en", "en"},
                          {" en ", " en "}, {"AUTO", "AUTO"}};
    for (const auto& c : cases) EXPECT_EQ(streaming_language(c.given), c.sent) << c.given.value_or("(none)");
}

// Calls the two entry points under test, selection and provider building, on the fixture's handle,
// so each test can hold their results against one saved choice.
struct Selection : test::LiveTest {
    log::Capture logs;

    // Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
    // An unexpected success is recorded as a failure and yields an empty text.
    std::string select_error() {
        auto r = select_transcription_engine(app_);
        EXPECT_FALSE(r.has_value());
        return r ? "" : r.error().message;
    }
    std::string build_error() {
        auto r = create_live_provider(app_);
        EXPECT_FALSE(r.has_value());
        return r ? "" : r.error().message;
    }
    // Returns null after a recorded failure, so callers assert on the pointer before they
    // dereference it. The error is read only when the expectation fails, as gtest evaluates the
    // streamed message only then.
    std::shared_ptr<TranscriptionProvider> build() {
        auto r = create_live_provider(app_);
        EXPECT_TRUE(r.has_value()) << r.error().message;
        return r ? *r : nullptr;
    }
    void select_ok() {
        auto r = select_transcription_engine(app_);
        EXPECT_TRUE(r.has_value()) << r.error().message;
    }
};

// The steps build on each other: the offline recognizer loaded in the first one stays in its
// process-wide slot and is what the second one reuses, so their order matters.
TEST_F(Selection, SelectionAndProviderFollowTheSameChoice) {
    add_sense_voice_model();
    add_x_asr_model();
    test::HttpTestServer http;
    http.reply("GET", "/health", {.body = "{}"});

    // A remote choice while the switch is off: local SenseVoice, loaded when missing.
    save_choice("remote-qwen3-asr", "sense-voice");
    // Address and model are both set, so the switch alone causes the fallback.
    remote(false, http.url(), "asr-m");
    select_ok();
    EXPECT_TRUE(logs.contains(FALLBACK_WARNING));
    EXPECT_TRUE(logs.contains("📝 Found transcript config - provider: remote-qwen3-asr, model: sense-voice"));
    EXPECT_EQ(current_asr_model(), "sense-voice");
    auto offline = build();
    ASSERT_TRUE(offline);
    EXPECT_TRUE(is<SherpaOnnxProvider>(offline));
    EXPECT_TRUE(logs.contains("📝 Transcript config - provider: remote-qwen3-asr, model: sense-voice（远程实时模型: asr-m）"));
    // One recognizer after both a selection and a build: the build took the one that selection had
    // loaded.
    EXPECT_EQ(fake_sherpa::count("offline_recognizers_created"), 1);

    // An offline engine already loaded serves any offline model without a load.
    save_choice("sherpaonnx", "other-model");
    select_ok();
    EXPECT_TRUE(is<SherpaOnnxProvider>(build()));
    // No files exist for "other-model"; the loaded sense-voice engine stands in for it and keeps
    // its own name.
    EXPECT_EQ(current_asr_model(), "sense-voice");
    EXPECT_EQ(fake_sherpa::count("offline_recognizers_created"), 1);

    // A remote model id with the switch on and an address: the remote engine, whose model
    // is the remote-service choice, not the catalogue id.
    remote(true, http.url(), "asr-m");
    // The provider still says sherpaonnx, so the model id alone leads to the remote engine.
    save_choice("sherpaonnx", "qwen3-asr-remote");
    select_ok();
    auto http_provider = build();
    ASSERT_TRUE(http_provider);
    ASSERT_NE(provider_cast<RemoteAsrProvider>(*http_provider), nullptr);
    EXPECT_EQ(http_provider->current_model(), "asr-m");
    remote(true, http.url(), "asr-m-streaming");
    save_choice("sherpaonnx", "qwen3-asr-remote-streaming");
    // Built without selecting first: selection would try the socket upgrade, which this plain HTTP
    // server refuses.
    auto streaming = build();
    ASSERT_TRUE(streaming);
    ASSERT_NE(provider_cast<RemoteAsrStreamingProvider>(*streaming), nullptr);
    EXPECT_EQ(streaming->current_model(), "asr-m-streaming");

    // A local streaming model wins over a remote provider while the switch is on ...
    remote(true, http.url(), "asr-m");
    save_choice("remote-qwen3-asr", "r-aro-480ms");
    select_ok();
    EXPECT_TRUE(is_x_asr_loaded());
    auto x = build();
    ASSERT_TRUE(x);
    ASSERT_NE(provider_cast<XAsrProvider>(*x), nullptr);
    EXPECT_EQ(x->current_model(), "r-aro-480ms");
    // ... and falls back to SenseVoice while it is off.
    remote(false, http.url(), "asr-m");
    // The saved choice is unchanged since the previous step; switching the service off is enough
    // to change the engine.
    EXPECT_TRUE(is<SherpaOnnxProvider>(build()));

    save_choice("r-aro", "sense-voice");
    const std::string unsupported =
        "Provider 'r-aro' is not supported. Use 'sherpaonnx', 'r-aro', or 'remote-qwen3-asr'.";
    // Both entry points must give the bare text, without the loading prefixes that missing models
    // get.
    EXPECT_EQ(select_error(), unsupported);
    EXPECT_EQ(build_error(), unsupported);
}

TEST_F(Selection, UnreadableChoiceFallsBackToSenseVoice) {
    add_sense_voice_model();
    // Shares the fixture's bus but has no AppState managed on it, so the saved choice can't be
    // read. Selection and building must then both act as if sherpaonnx had been chosen, not fail.
    dispatch::AppHandle without_database(bus_);
    log::Capture logs;
    auto r = select_transcription_engine(without_database);
    EXPECT_TRUE(r.has_value());
    EXPECT_TRUE(logs.contains("📝 No transcript config found, defaulting to sherpaonnx"));
    EXPECT_EQ(current_asr_model(), "sense-voice");
    auto provider = create_live_provider(without_database);
    ASSERT_TRUE(provider.has_value());
    EXPECT_TRUE(is<SherpaOnnxProvider>(*provider));
}

// Goes from missing local files to a missing remote model, an unhealthy service and a refused
// socket. No model folder is filled, so the local loads can't succeed.
TEST_F(Selection, RefusalsCarryTheTextsShownToTheUser) {
    test::HttpTestServer http;
    http.reply("GET", "/up/health", {.body = "{}"});
    http.reply("GET", "/down/health", {.status = 500});

    // Missing local models.
    save_choice("sherpaonnx", "sense-voice");
    const std::string missing = "Model 'sense-voice' not found at " + models_.string() + ". Download it first.";
    // The same loader error gets a different prefix from each entry point, and only selection
    // names the model in it.
    EXPECT_EQ(select_error(), "Failed to load Sherpa-ONNX model 'sense-voice': " + missing);
    EXPECT_EQ(build_error(), "Failed to load Sherpa-ONNX model: " + missing);
    save_choice("sherpaonnx", "r-aro-480ms");
    const std::string x_missing = "R-ARO model not found at " + models_.string() + ". Download the model first.";
    EXPECT_EQ(select_error(), "R-ARO model loading failed: " + x_missing);
    EXPECT_EQ(build_error(), "Failed to load R-ARO model: " + x_missing);

    // No remote model chosen, with an address set.
    save_choice("remote-qwen3-asr", "qwen3-asr-remote");
    // The service under /up answers its health check, which leaves the empty model name as the
    // only reason to refuse.
    remote(true, http.url() + "/up", "");
    EXPECT_EQ(select_error(), NO_REMOTE_MODEL);
    EXPECT_EQ(build_error(), NO_REMOTE_MODEL);

    // HTTP mode against an unhealthy service: the address as configured.
    const std::string down = http.url() + "/down/";
    remote(true, down, "asr-m");
    EXPECT_EQ(select_error(), "Cannot connect to remote ASR at " + down + ". Please check the server is running.");

    // Streaming mode: healthy, but the socket upgrade is refused.
    remote(true, http.url() + "/up", "asr-m-streaming");
    const auto streaming_error = select_error();
    // Only the beginning is compared, because the rest is the connection's own failure text.
    EXPECT_TRUE(streaming_error.starts_with("远程流式识别通道不可用：WebSocket 连接失败: ")) << streaming_error;
}

// The switch is on and a model is named, yet an empty address makes the service unusable, with the
// same warning and fallback as the switch being off.
TEST_F(Selection, NoAddressMeansLocalSenseVoice) {
    add_sense_voice_model();
    save_choice("remote-qwen3-asr", "qwen3-asr-remote");
    remote(true, "", "asr-m");
    log::Capture logs;
    select_ok();
    EXPECT_TRUE(logs.contains(FALLBACK_WARNING));
    EXPECT_EQ(current_asr_model(), "sense-voice");
}

// Selection refuses an unhealthy service, but building must succeed against one, so a health
// answer of 500 may not stop it.
TEST_F(Selection, RemoteProvidersAreBuiltWithoutJudgingTheService) {
    test::HttpTestServer http;
    http.reply("GET", "/health", {.status = 500});
    save_choice("remote-qwen3-asr", "qwen3-asr-remote");
    remote(true, http.url() + "//", "asr-m");
    auto provider = build();
    ASSERT_TRUE(provider);
    auto* remote_http = provider_cast<RemoteAsrProvider>(*provider);
    ASSERT_NE(remote_http, nullptr);
    EXPECT_EQ(remote_http->endpoint(), http.url());
    std::size_t probes = 0;
    // Adds 1 for each request whose path is exactly /health. The address was given with "//" at
    // its end, so a probe sent to the untrimmed address would not be counted.
    for (const auto& q : http.requests()) probes += q.path == "/health";
    // The single build above accounts for both probes, and neither result blocks it.
    EXPECT_EQ(probes, 2u);

    // Streaming: the record's endpoint and the asked language.
    struct Case {
        std::optional<std::string> language;
        const char* sent;
    };
    // Not a full URL, which shows that building needs no service it can reach; the provider must
    // hold "h" once the slashes are cut.
    remote(true, "h//", "asr-m-streaming");
    for (const auto& c : {Case{"auto", ""}, Case{"", ""}, Case{"  ", ""}, Case{"en", "en"}}) {
        SCOPED_TRACE(*c.language);
        // This setting outlives the test; LiveTest::SetUp clears it before the next one.
        transcription::set_audio_test_language(c.language);
        auto built = build();
        ASSERT_TRUE(built);
        auto* s = provider_cast<RemoteAsrStreamingProvider>(*built);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->endpoint(), "h");
        EXPECT_EQ(s->language(), c.sent);
    }
}

}  // namespace
}  // namespace ql::transcription
