// The voice model test through its commands on a private PulseAudio daemon: the packaged
// sample plays on the default output, the capture hears it, and the fake recognition
// runtime's lines come back as `audio-test-transcript`.
#include <fstream>

#include <gtest/gtest.h>

#include "dispatch/dispatcher.h"
#include "app/register_all.h"
#include "audio_processing/level_monitor.h"
#include "database/manager.h"
#include "dispatch/call_helper.h"
#include "fake_sherpa_control.h"
#include "platform/credentials/credential_vault.h"
#include "recording/audio_test.h"
#include "shared/session_state.h"
#include "runtime/store_registry.h"
#include "support/event_capture.h"
#include "support/pulse_fixture.h"
#include "dispatcher_on_daemon.h"
#include "transcription/engine_slots.h"
#include "model_download/models_directory.h"

namespace ql::recording {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Both playback tests look for the phrase given to the dispatcher set-up at the very start of the
// transcript text, so changing it in one place means changing it in the others. The tests share
// one path: a command starts the voice test, the captured events show what it did, and tear-down
// ends it.
class VoiceTestOnDaemon : public DispatcherOnDaemon {
protected:
    void SetUp() override { set_up_dispatcher("the tribal chieftain"); }

    void TearDown() override {
        // Stopping comes before the dispatcher goes, so a failed ASSERT that leaves a test body
        // early does not leave a voice test running into tear-down.
        stop_audio_test();
        tear_down_dispatcher();
    }
};

TEST_F(VoiceTestOnDaemon, SamplePlaysAndItsTranscriptComesBack) {
    // The language is sent padded and in upper case on purpose: the start has to cope with " EN "
    // as a page might send it. The null device names leave the choice to the defaults.
    auto out = test::call(*dispatcher_, "start_audio_test",
                          json{{"modelName", "sense-voice"}, {"micDeviceName", nullptr}, {"systemDeviceName", nullptr},
                               {"remoteAsrModel", nullptr}, {"language", " EN "}},
                          nullptr, 60s);
    ASSERT_TRUE(out.ok) << out.error.value_or("(no reply)");
    auto started = events_->wait_for("audio-test-playback-started", 5s);
    ASSERT_TRUE(started);
    // The reply is a bare JSON number, the event an object with a duration field. Both are parsed
    // before comparing, so the values count and not their spelling.
    EXPECT_EQ(json::parse(*out.ok), json::parse(*started)["duration"]);
    // A lower bound rather than the exact length: a truncated or empty sample fails, while a
    // slightly different recording may pass.
    EXPECT_GT(json::parse(*out.ok).get<double>(), 2.0);
    EXPECT_TRUE(shared::AUDIO_TEST_ACTIVE);

    auto line = events_->wait_for("audio-test-transcript", 60s);
    ASSERT_TRUE(line) << "no audio-test-transcript";
    const auto payload = json::parse(*line);
    EXPECT_EQ(payload.size(), 11u);
    // Position 0 means the text begins with the phrase. More text may follow it, and a missing
    // phrase gives npos, which fails.
    EXPECT_EQ(payload["text"].get<std::string>().find("the tribal chieftain"), 0u) << *line;

    auto stopped = test::call(*dispatcher_, "stop_audio_test", json::object(), nullptr, 30s);
    ASSERT_TRUE(stopped.ok) << stopped.error.value_or("(no reply)");
    // A command without a result still replies with the JSON text null, so ok holds a four-letter
    // string and is not empty.
    EXPECT_EQ(*stopped.ok, "null");
    EXPECT_FALSE(shared::AUDIO_TEST_ACTIVE);
    auto replay = test::call(*dispatcher_, "replay_audio_test", json::object(), nullptr, 10s);
    // Replay needs a test that is still registered. Once stopped it must report the error and not
    // play the last sample again.
    EXPECT_EQ(replay.error, NO_AUDIO_TEST);
}

// An ordinary 44.1 kHz s16 output: the sample is converted for it, and the capture hears it.
TEST_F(VoiceTestOnDaemon, SamplePlaysOnA44kS16Output) {
    // The default sink has to move before the start, because the sample plays on whatever output
    // is the default at that time. A non-zero exit of pactl ends the test here, as the later
    // checks would then exercise the wrong format.
    ASSERT_EQ(pulse_->pactl({"set-default-sink", "micfeed"}), 0);
    auto out = test::call(*dispatcher_, "start_audio_test",
                          json{{"modelName", "sense-voice"}, {"micDeviceName", nullptr}, {"systemDeviceName", nullptr},
                               {"remoteAsrModel", nullptr}, {"language", "en"}},
                          nullptr, 60s);
    ASSERT_TRUE(out.ok) << out.error.value_or("(no reply)");
    ASSERT_TRUE(events_->wait_for("audio-test-playback-started", 5s));
    auto line = events_->wait_for("audio-test-transcript", 60s);
    ASSERT_TRUE(line) << "the sample was not heard";
    EXPECT_EQ(json::parse(*line)["text"].get<std::string>().find("the tribal chieftain"), 0u) << *line;
}

// None of these commands needs a running test or recording to give a definite reply: the model
// switch succeeds, the reconnect is refused by name of the missing recording, and the preparation
// returns a file name.
TEST_F(VoiceTestOnDaemon, DeviceAndEngineCommandsWithoutRecording) {
    auto switched = test::call(*dispatcher_, "switch_asr_model", json{{"remoteAsrModel", nullptr}}, nullptr, 10s);
    EXPECT_EQ(switched.ok, "null");
    auto reconnect = test::call(*dispatcher_, "attempt_device_reconnect",
                                json{{"deviceName", "Microphone_Test"}, {"deviceType", "Microphone"}}, nullptr, 10s);
    EXPECT_EQ(reconnect.error, "Recording not active");
    auto prepared = test::call(*dispatcher_, "prepare_auto_test_audio", json::object(), nullptr, 10s);
    // The reply is JSON text, so the quotation marks belong to the expected value. Comparing the
    // optional itself makes an absent reply a failure rather than a bad dereference.
    EXPECT_EQ(prepared.ok, R"("example_audio.wav")") << prepared.error.value_or("");
}

}  // namespace
}  // namespace ql::recording
