// `translate_text` through the real dispatcher with scripted engines.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "dispatch/dispatcher.h"
#include "app/register_all.h"
#include "dispatch/call_helper.h"
#include "support/event_capture.h"
#include "translation_fixture.h"

namespace ql::translation {
namespace {

// Sends real commands through the dispatcher while the engines are lambdas. Their answers carry a
// letter for the engine, such as "R:" or "O:", so a result shows who produced it, and directions
// shows what each was asked for.
class FreeText : public ::testing::Test {
protected:
    test::TranslationStateGuard guard;
    // Declared before app, which is built from it; members are initialised in declaration order.
    runtime::EventBus bus;
    dispatch::AppHandle app{bus};
    dispatch::Registry registry;
    // Optional because it can only be built in SetUp, once the registry has been filled.
    std::optional<dispatch::Dispatcher> dispatcher;
    std::shared_ptr<test::EventCapture> events = std::make_shared<test::EventCapture>();
    TranslationEngines engines = default_translation_engines();
    std::vector<std::string> directions;  // what each engine call received
    bool hymt2_installed = true;

    void SetUp() override {
        bus.add_sink("main", events);
        app::register_all_commands(registry);
        dispatcher.emplace(registry, app);
        // The remote and chat engines get complete settings, but the lambdas below answer in their
        // place without opening a connection.
        shared::remote_enabled_flag().store(true);
        shared::set_remote_endpoint("http://127.0.0.1:9");
        summary::set_summary_api_config(summary::SummaryApiConfig{"openai", "http://127.0.0.1:9", "k", "m"});
        engines.remote = [this](const std::string& text, const std::string& direction, bool asr_mode,
                                std::uint32_t retries, const TokenSink* sink) -> Result<RemoteTranslation> {
            // Free text must reach the engine outside speech mode and without retries; these
            // checks run on every remote call.
            EXPECT_FALSE(asr_mode);
            EXPECT_EQ(retries, 0u);
            directions.push_back(direction);
            // The sink is null when the caller gave no request id. The pieces differ from the
            // returned text on purpose, so a test can tell streamed output from the final answer.
            if (sink) for (const char* p : {"Hel", "lo"}) (*sink)(p);
            return RemoteTranslation{"R:" + text, false};
        };
        engines.custom_api = [this](const summary::SummaryApiConfig&, const std::string& text,
                                    const std::string& direction, bool, const TokenSink*,
                                    const std::atomic<bool>*) -> Result<std::string> {
            directions.push_back(direction);
            return "C:" + text;
        };
        engines.hymt2 = [this](const std::string& text, const std::string& direction, bool asr_mode,
                               const TokenSink* sink) -> Result<std::string> {
            EXPECT_FALSE(asr_mode);
            directions.push_back(direction);
            if (sink) (*sink)("piece");
            return "H:" + text;
        };
        // Only one direction counts as installed, which lets Chinese text succeed and English text
        // run into the missing-model error.
        engines.opus_installed = [](std::string_view direction) { return direction == "zh-en"; };
        engines.opus_with_fallback = [this](const std::string& direction, const std::string& text) -> Result<std::string> {
            directions.push_back(direction);
            return "O:" + text;
        };
        // Reads the member at call time, so a test can flip hymt2_installed without setting the
        // engines again.
        engines.hymt2_present = [this] { return hymt2_installed; };
        // Installs the finished set. A test that replaces an engine later calls this again before
        // translating.
        set_translation_engines(engines);
    }

    test::CallOutcome translate(const std::string& text, const std::string& direction,
                                std::optional<std::string> target = std::nullopt,
                                std::optional<std::string> request_id = std::nullopt) {
        // Optional arguments are left out of the JSON when absent rather than sent as null.
        nlohmann::json args{{"text", text}, {"direction", direction}};
        if (target) args["target"] = *target;
        if (request_id) args["requestId"] = *request_id;
        return test::call(*dispatcher, "translate_text", args);
    }
};

TEST_F(FreeText, ByEngine) {
    struct Case {
        const char* name;
        const char* engine;
        std::string text;
        const char* direction;
        std::optional<std::string> target;
        const char* current_target;
        std::optional<std::string> ok;
        std::optional<std::string> error;
        std::vector<std::string> engine_directions;
    };
    // Results are JSON text, hence the quotes inside the ok strings, and an empty direction list
    // means no engine was called. English text with target "en" comes back unchanged; a blank
    // target falls back to the current one, giving "en-ja"; an explicit "ja-en" is kept although
    // the text is Chinese. OPUS ignores the target "ja" and uses "zh-en".
    const Case cases[] = {
        {"blank text asks nobody", "remote", " \n\t ", "auto", std::nullopt, "en", "\"\"", std::nullopt, {}},
        {"opus auto picks by the text", "opus", "今天开会", "auto", "ja", "en", "\"O:今天开会\"", std::nullopt, {"zh-en"}},
        {"opus zh-ja", "opus", "今天开会", "zh-ja", std::nullopt, "en", std::nullopt, "不支持的翻译方向: zh-ja", {}},
        {"opus model missing", "opus", "hello", "auto", std::nullopt, "en", std::nullopt,
         "翻译模型未安装，请先到设置页下载 OPUS-MT 翻译模型。", {}},
        {"remote same language", "remote", "Good morning", "auto", "en", "zh", "\"Good morning\"", std::nullopt, {}},
        {"remote current target", "remote", "Good morning", "auto", std::nullopt, "zh-Hant", "\"R:Good morning\"",
         std::nullopt, {"en-zh-Hant"}},
        {"blank target falls back", "remote", "Good morning", "auto", " ", "ja", "\"R:Good morning\"", std::nullopt,
         {"en-ja"}},
        {"custom ja-en with auto target", "custom-api", "今天开会", "ja-en", "auto", "zh", "\"C:今天开会\"", std::nullopt,
         {"ja-en"}},
        {"hymt2 unknown target", "hymt2", "hello", "auto", "xx", "zh", std::nullopt, "不支持的目标语言: xx", {}},
        {"hymt2 through the blocking job", "hymt2", "hello", "auto", "ko", "zh", "\"H:hello\"", std::nullopt, {"en-ko"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared by all rows, so directions left from the previous row would break
        // the exact comparison.
        directions.clear();
        set_translation_engine_value(c.engine);
        set_target_lang_value(c.current_target);
        const auto out = translate(c.text, c.direction, c.target, "req-1");
        EXPECT_EQ(out.ok, c.ok);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(directions, c.engine_directions);
    }
}

// A translation that ends empty is an error saying why, not an empty result: the page showed
// the streamed pieces vanish without a word.
TEST_F(FreeText, AnEmptiedTranslationSaysWhy) {
    struct Case {
        const char* name;
        const char* engine;
        std::string answer;
        bool filtered;
        const char* error;
    };
    // For the remote engine the filtered flag selects between two messages. The other two engines
    // return only a string, so they share one message covering both causes. The answers "  " and
    // "\n" show that white space alone counts as empty.
    const Case cases[] = {
        {"remote filtered to nothing", "remote", "", true,
         "译文被过滤为空：服务的回答中没有目标语言的译文（例如只重复了原文或只有说明），请重试或换用其他翻译引擎"},
        {"remote sent nothing", "remote", "  ", false, "翻译服务没有返回译文，请重试或换用其他翻译引擎"},
        {"custom API emptied", "custom-api", "", false,
         "模型没有给出目标语言的译文（回答为空，或只重复了原文、只有说明而被过滤），请重试或换用其他翻译引擎"},
        {"local model emptied", "hymt2", "\n", false,
         "模型没有给出目标语言的译文（回答为空，或只重复了原文、只有说明而被过滤），请重试或换用其他翻译引擎"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These lambdas refer to the current row, so the engines are replaced and installed anew
        // on each pass.
        engines.remote = [&](const std::string&, const std::string&, bool, std::uint32_t,
                             const TokenSink* sink) -> Result<RemoteTranslation> {
            // A piece is streamed before the empty answer, which reproduces text that appears and
            // then vanishes.
            if (sink) (*sink)("Good morning");
            return RemoteTranslation{c.answer, c.filtered};
        };
        engines.custom_api = [&](const summary::SummaryApiConfig&, const std::string&, const std::string&, bool,
                                 const TokenSink*, const std::atomic<bool>*) -> Result<std::string> { return c.answer; };
        engines.hymt2 = [&](const std::string&, const std::string&, bool, const TokenSink*) -> Result<std::string> {
            return c.answer;
        };
        set_translation_engines(engines);
        set_translation_engine_value(c.engine);
        // The direction is explicit, so the outcome does not depend on detecting the language of
        // the text.
        const auto out = translate("Good morning", "en-zh", std::nullopt, "req-empty");
        EXPECT_FALSE(out.ok.has_value());
        EXPECT_EQ(out.error, c.error);
    }
}

TEST_F(FreeText, StreamsEveryPieceUnderTheRequestId) {
    set_translation_engine_value("remote");
    set_target_lang_value("zh");
    // The id "r-7" makes the command hand a sink to the engine, and each piece becomes one event
    // carrying that id. The result is the engine's return value, not the joined pieces "Hello".
    EXPECT_EQ(translate("Good morning", "auto", std::nullopt, "r-7").ok, "\"R:Good morning\"");
    const auto streamed = events->events_named("translate-text-stream");
    ASSERT_EQ(streamed.size(), 2u);
    EXPECT_EQ(streamed[0].payload, R"({"delta":"Hel","request_id":"r-7"})");
    EXPECT_EQ(streamed[1].payload, R"({"delta":"lo","request_id":"r-7"})");

    // Cleared so that the zero counts below are not hidden by the two events already recorded.
    events->clear();
    // Same request without an id: the answer is unchanged and nothing is streamed.
    EXPECT_EQ(translate("Good morning", "auto").ok, "\"R:Good morning\"");
    EXPECT_EQ(events->count("translate-text-stream"), 0u);

    // The local model streams nothing, whatever the page asked.
    set_translation_engine_value("opus");
    EXPECT_EQ(translate("今天开会", "auto", std::nullopt, "r-8").ok, "\"O:今天开会\"");
    EXPECT_EQ(events->count("translate-text-stream"), 0u);

    set_translation_engine_value("hymt2");
    // With the model reported missing, the error replaces the "H:" answer that the engine lambda
    // would have given.
    hymt2_installed = false;
    EXPECT_EQ(translate("Good morning", "auto").error, "Hy-MT2 翻译模型未安装，请先到设置页下载。");
}

TEST_F(FreeText, CancelEndsTheChatRequestOfItsId) {
    // Set by the engine on the request's thread and polled by the test, so both variables have to
    // be atomic.
    std::atomic<bool> entered{false};
    std::atomic<int> seen_cancelled{-1};  // -1: no flag handed over; else whether it was set
    engines.custom_api = [&](const summary::SummaryApiConfig&, const std::string& text, const std::string&, bool,
                             const TokenSink*, const std::atomic<bool>* cancel) -> Result<std::string> {
        entered = true;
        // Without a flag the engine answers at once and leaves seen_cancelled at -1.
        if (!cancel) return "C:" + text;
        // The chat stream watches the flag the same way until it closes its connection.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The 20 s deadline keeps a cancel that never arrives from hanging the test; the engine
        // then records 0 and the check fails.
        while (!cancel->load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        seen_cancelled = cancel->load() ? 1 : 0;
        return "C:" + text;
    };
    set_translation_engines(engines);
    set_translation_engine_value("custom-api");

    // A running request.
    std::thread running([&] { (void)translate("Good morning", "auto", "zh", "r-9"); });
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The wait above ensures that the engine is already running, so this cancel must reach a
    // request in progress and not one still to come.
    EXPECT_EQ(test::call(*dispatcher, "cancel_translate_text", {{"requestId", "r-9"}}).ok, "null");
    // The join comes before the check because the engine writes seen_cancelled only after it
    // notices the flag.
    running.join();
    EXPECT_EQ(seen_cancelled, 1);

    // A cancel that overtakes its own request still reaches it; another id is not touched.
    seen_cancelled = -1;
    // No request with this id exists yet, so the cancel has to be remembered. The request that
    // follows finds its flag already set and leaves the wait loop at once.
    EXPECT_EQ(test::call(*dispatcher, "cancel_translate_text", {{"requestId", "r-10"}}).ok, "null");
    // The text still comes back because this engine returns its answer even when cancelled; the
    // proof of the cancel is the value 1.
    EXPECT_EQ(translate("Good evening", "auto", "zh", "r-10").ok, "\"C:Good evening\"");
    EXPECT_EQ(seen_cancelled, 1);

    // Without an id there is nothing to cancel by.
    seen_cancelled = -1;
    // The engine receives a null flag, so -1 stays in place: it was called, but had nothing to
    // watch.
    EXPECT_EQ(translate("Hello", "auto", "zh").ok, "\"C:Hello\"");
    EXPECT_EQ(seen_cancelled, -1);
}

}  // namespace
}  // namespace ql::translation
