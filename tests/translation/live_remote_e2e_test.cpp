// End to end: the streaming flow commits lines, the final worker translates them through
// the remote engine on a loopback server, and the stop sequence's back-fill (drain, ask
// what is missing, submit again) catches up the line the server first refused.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dispatch/app_handle.h"
#include "support/event_capture.h"
#include "support/remote_credential_fixture.h"
#include "support/sse_test_server.h"
#include "transcription/streaming_flow.h"
#include "translation/final_translation_queue.h"
#include "translation/translation_cache.h"
#include "translation_fixture.h"

namespace ql::translation {
namespace {

using namespace std::chrono_literals;

TEST(LiveRemoteTranslation, FlowLinesAndTheStopBackFill) {
    test::TranslationStateGuard guard;
    test::RemoteCredentialFixture credential;
    credential.set("svc-cred");
    test::SseTestServer server;
    runtime::EventBus bus;
    dispatch::AppHandle app{bus};
    auto events = std::make_shared<test::EventCapture>();
    bus.add_sink("main", events);

    shared::remote_enabled_flag().store(true);
    shared::set_remote_endpoint(server.url());
    set_remote_translate_config({.sleep = [](std::chrono::milliseconds) {}, .pin_to_loopback = true});
    // Updates by piece count only: a loaded machine must not add time-driven ones.
    set_live_translation_config({.stream_pieces = 2, .stream_interval = std::chrono::hours(1)});
    set_translation_engine_value("remote");
    live_state().enabled.store(true);
    reset_translation_state();

    const std::string path = "/v1/chat/completions";
    server.script(path, {.chunks = {test::chat_delta_event("We "), test::chat_delta_event("meet "), test::chat_delta_event("today."), "data: [DONE]\n\n"}});
    transcription::StreamingFlow flow;
    flow.on_result(app, "今天我们开会讨论预算。", true, false);
    flow.close_active_unit(app);
    ASSERT_TRUE(wait_for_final_translations(20s));

    // The next line is refused (not a status that is retried).
    server.script(path, {.status = 400, .content_type = "text/plain", .chunks = {"bad request"}});
    flow.on_result(app, "今天我们开会讨论预算。下午再看具体数字。", true, false);
    flow.close_active_unit(app);
    ASSERT_TRUE(wait_for_final_translations(20s));

    std::vector<std::pair<std::uint64_t, std::string>> lines;
    for (const auto& e : events->events_named("transcript-update")) {
        const auto j = e.json();
        if (!j["is_partial"].get<bool>()) lines.emplace_back(j["sequence_id"].get<std::uint64_t>(), j["text"]);
    }
    ASSERT_EQ(lines.size(), 2u);
    const auto first = lines[0].first, second = lines[1].first;

    auto updates = events->events_named("translate-update");
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].json()["sequence_id"], first);
    EXPECT_TRUE(updates[0].json()["is_partial"].get<bool>());
    EXPECT_EQ(updates[0].json()["translated_text"], "We meet ");
    EXPECT_FALSE(updates[1].json()["is_partial"].get<bool>());
    EXPECT_EQ(updates[1].json()["translated_text"], "We meet today.");
    EXPECT_FALSE(cached_translation(second));

    // The stop sequence: drain, ask what is still missing, submit it again.
    server.script(path, {.chunks = {test::chat_delta_event("Numbers in the afternoon."), "data: [DONE]\n\n"}});
    ASSERT_TRUE(wait_for_final_translations(20s));
    const auto missing = segments_missing_final_translation(lines);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].first, second);
    for (const auto& [id, text] : missing) submit_final_translation(app, text, id);
    ASSERT_TRUE(wait_for_final_translations(20s));

    EXPECT_EQ(cached_translation(first), "We meet today.");
    EXPECT_EQ(cached_translation(second), "Numbers in the afternoon.");
    EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
}  // namespace ql::translation
