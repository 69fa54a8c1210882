// The state of one recording: transitions, the error rule, the sender and the durations on
// a manual clock.
#include <gtest/gtest.h>

#include "dispatch/app_handle.h"
#include "common/log.h"
#include "recording/recording_state.h"
#include "recording/start_callbacks.h"
#include "support/event_capture.h"

namespace ql::recording {
namespace {

using namespace std::chrono_literals;
using shared::AudioErrorKind;

TEST(RecordingState, NewStateIsMutedAndRefusesWrongTransitions) {
    auto state = RecordingState::create();
    EXPECT_TRUE(state->mic_muted);
    EXPECT_FALSE(state->recording_active);

    struct Case {
        const char* name;
        bool started;
        bool pause;  // otherwise resume
        const char* error;
    };
    const Case cases[] = {
        {"pause before start", false, true, "Cannot pause when not recording"},
        {"resume before start", false, false, "Cannot resume when not recording"},
        {"resume unpaused", true, false, "Recording is not paused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state per row keeps a start in one row from changing the next.
        auto s = RecordingState::create();
        if (c.started) s->start();
        auto r = c.pause ? s->pause() : s->resume();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
    state->start();
    ASSERT_TRUE(state->pause());
    // A second pause is refused with its own text and does not act as a toggle.
    auto again = state->pause();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Recording is already paused");
}

TEST(RecordingState, TenthRecoverableErrorStops) {
    auto state = RecordingState::create();
    state->start();
    log::Capture logs;
    // Even rounds report an overflow and odd ones a failed stream: five and four, nine together.
    // The kinds share one count, so the limit of ten is not reached yet.
    for (int i = 0; i < 9; ++i) state->report_error(i % 2 ? AudioErrorKind::StreamFailed : AudioErrorKind::BufferOverflow);
    EXPECT_TRUE(state->recording_active);
    EXPECT_FALSE(logs.contains("Too many recoverable errors"));
    state->report_error(AudioErrorKind::ProcessingFailed);
    EXPECT_FALSE(state->recording_active);
    EXPECT_TRUE(logs.contains("Too many recoverable errors (10), stopping recording"));
}

TEST(RecordingState, FifteenthErrorInAllStops) {
    auto state = RecordingState::create();
    state->start();
    log::Capture logs;
    // Nine recoverable errors, a stream rebuild (which resets only the recoverable count),
    // then five more: fourteen in all, never ten recoverable in a row.
    for (int i = 0; i < 9; ++i) state->report_error(AudioErrorKind::StreamFailed);
    // Written directly in place of a rebuild; the total of nine stays.
    state->recoverable_error_count = 0;
    for (int i = 0; i < 5; ++i) state->report_error(AudioErrorKind::DeviceDisconnected);
    EXPECT_TRUE(state->recording_active);
    // 9 + 5 = 14, while the recoverable count restarted from zero and is far below ten. The next
    // error can therefore stop the recording through the total alone.
    EXPECT_EQ(state->total_error_count, 14u);
    state->report_error(AudioErrorKind::TranscriptionFailed);
    EXPECT_FALSE(state->recording_active);
    EXPECT_TRUE(logs.contains("Too many total audio errors (15), stopping recording"));
    EXPECT_FALSE(logs.contains("Too many recoverable errors"));
}

TEST(RecordingState, PermissionDeniedStopsAtOnceAndReachesThePages) {
    runtime::EventBus bus;
    dispatch::AppHandle app(bus);
    auto events = std::make_shared<test::EventCapture>();
    bus.add_sink("main", events);
    auto state = RecordingState::create();
    // Set before the error is reported, since the callback is what carries it to the bus.
    state->set_error_callback(recording_error_callback(app));
    state->start();
    // One report is enough here; this kind does not wait for either count.
    state->report_error(AudioErrorKind::PermissionDenied);
    EXPECT_FALSE(state->recording_active);
    auto payload = events->wait_for("recording-error", 1s);
    ASSERT_TRUE(payload);
    EXPECT_EQ(*payload, R"("Microphone permission denied")");
}

TEST(RecordingState, SendNeedsASenderAndDropsWhilePaused) {
    auto state = RecordingState::create();
    state->start();
    // The recording is active but has no sender yet, which is an error and not a silent drop.
    auto early = state->send_audio_chunk(audio::AudioChunk{{0.1f}});
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message, "Audio pipeline not ready - no sender available");

    auto [tx, rx] = runtime::make_channel<audio::AudioChunk>();
    state->set_audio_sender(std::move(tx));
    ASSERT_TRUE(state->send_audio_chunk(audio::AudioChunk{{0.1f}}));
    ASSERT_TRUE(state->pause());
    // Sending while paused reports success although the chunk goes nowhere, so a caller cannot
    // tell the drop from the result.
    ASSERT_TRUE(state->send_audio_chunk(audio::AudioChunk{{0.2f}}));
    // This is the chunk sent before the pause, still waiting in the channel.
    EXPECT_TRUE(rx.try_receive().has_value());
    EXPECT_FALSE(rx.try_receive().has_value());  // the paused chunk was dropped

    // The resume has to come first: a paused state would drop the chunk and report success without
    // touching the closed channel.
    ASSERT_TRUE(state->resume());
    { auto gone = std::move(rx); }
    // The receiver was moved into the inner block and destroyed at its end, so the channel has no
    // reader left.
    auto closed = state->send_audio_chunk(audio::AudioChunk{{0.3f}});
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().message, "Failed to send audio chunk");
}

TEST(RecordingState, DurationsOnAManualClock) {
    // Time moves only through `advance`, so the durations below are exact sums.
    runtime::ManualClock clock;
    auto state = RecordingState::create(clock);
    EXPECT_FALSE(state->get_recording_duration());
    state->start();
    clock.advance(1s);
    ASSERT_TRUE(state->pause());
    clock.advance(3s);
    // Four seconds have passed since the start: one active and three in the pause that is still
    // running.
    EXPECT_DOUBLE_EQ(*state->get_current_pause_duration(), 3.0);
    EXPECT_DOUBLE_EQ(*state->get_active_recording_duration(), 1.0);
    ASSERT_TRUE(state->resume());
    // The resume adds the finished pause to the total.
    EXPECT_DOUBLE_EQ(state->get_total_pause_duration(), 3.0);
    clock.advance(2s);
    // Active time is 1 + 2 = 3 s; the whole duration below also counts the pause, 1 + 3 + 2 = 6 s.
    EXPECT_DOUBLE_EQ(*state->get_active_recording_duration(), 3.0);
    EXPECT_DOUBLE_EQ(*state->get_recording_duration(), 6.0);

    // Stopped while paused: the running pause is not counted as active time.
    ASSERT_TRUE(state->pause());
    clock.advance(4s);
    state->stop();
    // The stop ends the running pause and moves its 4 s into the total, 3 + 4 = 7. Of the 10 s in
    // all, 3 s remain active.
    EXPECT_FALSE(state->get_current_pause_duration());
    EXPECT_DOUBLE_EQ(state->get_total_pause_duration(), 7.0);
    EXPECT_DOUBLE_EQ(*state->get_active_recording_duration(), 3.0);

    // Cleanup takes the durations back to those of a new state: no recording duration and a pause
    // total of zero.
    state->cleanup();
    EXPECT_DOUBLE_EQ(state->get_total_pause_duration(), 0.0);
    EXPECT_FALSE(state->get_recording_duration());
    EXPECT_TRUE(state->mic_muted);
}

}  // namespace
}  // namespace ql::recording
