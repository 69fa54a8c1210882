// The local engines end to end: the page's free-text command and the live final worker
// through the real dispatcher, with a toy encoder-decoder in the models folder, and the
// Hy-MT2 engine with a deterministic GGUF model run by the real helper.

#include <gtest/gtest.h>

#include "dispatch/dispatcher.h"
#include "app/register_all.h"
#include "dispatch/call_helper.h"
#include "hymt_toy_gguf.h"
#include "llama_sidecar/llama_sidecar.h"
#include "opus_toy.h"
#include "support/event_capture.h"
#include "model_download/models_directory.h"
#include "translation/final_translation_queue.h"
#include "translation_fixture.h"

namespace ql::translation {
namespace {

using namespace std::chrono_literals;
using namespace test::toy;

// Sends translate_text through a dispatcher with the registered commands, using small model files
// written into a temporary models folder, and also feeds one line to the final worker. guard must
// stay ahead of models, whose path is taken from guard's home. The dispatcher is built in SetUp,
// once the registry is filled.
class LocalEnginesEndToEnd : public ::testing::Test {
protected:
    test::TranslationStateGuard guard;
    test::ModelEventsCapture model_events;
    runtime::EventBus bus;
    dispatch::AppHandle app{bus};
    dispatch::Registry registry;
    std::optional<dispatch::Dispatcher> dispatcher;
    std::shared_ptr<test::EventCapture> events = std::make_shared<test::EventCapture>();
    std::filesystem::path models = guard.home.home() / "models";

    void SetUp() override {
        bus.add_sink("main", events);
        app::register_all_commands(registry);
        dispatcher.emplace(registry, app);
        ASSERT_TRUE(model_download::set_models_directory_custom(models.string()));
        // Loaded engines outlive a single fixture, so they are unloaded before and after each
        // test; otherwise a model from an earlier folder could answer.
        unload_opus_engines();
    }
    void TearDown() override {
        unload_opus_engines();
        llama_sidecar::stop_llama_helper();
    }
};

TEST_F(LocalEnginesEndToEnd, ToyOpusModelAnswersThePageAndTheLiveWorker) {
    // The table favours HELLO_CAP after START and WORLD_CAP after HELLO_CAP, and weighs EOS down
    // by 50 at both steps so that the output does not end early.
    test::make_toy_opus(models / "opus-mt-zh-en",
                        {{"table", {{START, HELLO_CAP, 5}, {START, EOS, -50}, {HELLO_CAP, WORLD_CAP, 5}, {HELLO_CAP, EOS, -50}}},
                         {"positions", {{"4", 1}, {"5", 2}}}});
    set_translation_engine_value("opus");
    // The direction "auto" has to resolve to zh-en from the Chinese text, as only that model
    // folder exists.
    const auto answer = test::call(*dispatcher, "translate_text", {{"text", "今天开会"}, {"direction", "auto"}}, nullptr, 60s);
    EXPECT_EQ(answer.ok, "\"Hello World\"") << answer.error.value_or("");
    EXPECT_EQ(model_events.events->count("model-loading"), 2u);  // start, done

    live_state().enabled.store(true);
    submit_final_translation(app, "今天开会", 4);
    ASSERT_TRUE(wait_for_final_translations(60s));
    const auto updates = events->events_named("translate-update");
    // One update only: this engine gives the live worker no partial text.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].payload,
              R"({"sequence_id":4,"original_text":"今天开会","translated_text":"Hello World","source_lang":"zh","target_lang":"en","is_partial":false})");
}

TEST_F(LocalEnginesEndToEnd, HyMt2StreamsThroughTheRealHelper) {
    ASSERT_TRUE(test::write_hymt_toy_gguf(models / "hy-mt2-1.8b" / "Hy-MT2-1.8B-Q4_K_M.gguf"));
    set_translation_engine_value("hymt2");
    const auto answer = test::call(*dispatcher, "translate_text",
                                   {{"text", "今天开会"}, {"direction", "auto"}, {"target", "en"}, {"requestId", "r-1"}},
                                   nullptr, 120s);
    EXPECT_EQ(answer.ok, "\"Hello\"") << answer.error.value_or("");
    const auto streamed = events->events_named("translate-text-stream");
    // A single delta is expected, because the model's end token adds no text of its own.
    ASSERT_EQ(streamed.size(), 1u);
    // The delta keeps the leading space of the token, while the command's answer above comes back
    // trimmed. The request's requestId returns as request_id, which ties the stream to its caller.
    EXPECT_EQ(streamed[0].payload, R"({"delta":" Hello","request_id":"r-1"})");
}

}  // namespace
}  // namespace ql::translation
