// Switching the live recognition engine of a recording in place, on a scripted audio host.
#include <gtest/gtest.h>

#include "app/commands/switch_asr_model.h"
#include "dispatch/app_handle.h"
#include "shared/recording_flags.h"
#include "recording/recording_manager.h"
#include "recording/start_flows.h"
#include "support/event_capture.h"
#include "support/fake_audio_host.h"
#include "support/temp_home.h"
#include "transcription/live_transcription.h"
#include "transcription/x_asr_provider.h"

namespace ql::app {
namespace {

using namespace std::chrono_literals;
using platform::audio::SampleFormat;

// An engine of which only the name matters, because the switch decides by name whether the engine
// it was given can be used. Any attempt to transcribe reports a failure.
class NamedProvider : public transcription::TranscriptionProvider {
public:
    explicit NamedProvider(std::string name) : name_(std::move(name)) {}
    transcription::TranscribeOutcome transcribe(std::vector<float>, std::optional<std::string>) override {
        return transcription::engine_failed("not used");
    }
    bool is_available() override { return true; }
    std::string current_model() override { return name_; }
    std::string_view name() const override { return name_; }

private:
    std::string name_;
};

// Puts scripted services around switch_asr_model: tests change the fields below, and the lambdas
// read them at call time. Recording manager and task slot are globals, so the destructor has to
// leave them empty for the next test.
class Switch : public ::testing::Test {
protected:
    Switch() {
        bus.add_sink("main", events);
        services.sync_remote_model = [this](const std::string& m) { synced.push_back(m); };
        // Counts its calls, so a test can prove that the stored choice was not even looked up.
        services.read_config = [this](dispatch::AppHandle&) -> Result<StoredChoice> {
            ++reads;
            return stored;
        };
        services.is_remote_streaming_asr = [this] { return remote_streaming; };
        services.select_engine = [](dispatch::AppHandle&) { return Result<void>{}; };
        services.create_provider =
            [this](dispatch::AppHandle&) -> Result<std::shared_ptr<transcription::TranscriptionProvider>> {
            return std::make_shared<NamedProvider>(engine_name);
        };
        // Uses the real respawn, so a successful switch starts an actual task that the destructor
        // must wait for.
        services.respawn = [](dispatch::AppHandle& app, runtime::Receiver<audio::AudioChunk> input,
                              std::shared_ptr<transcription::TranscriptionProvider> provider) {
            return transcription::respawn_transcription_task(app, std::move(input), std::move(provider));
        };
    }
    // The order matters: stopping the manager ends the audio that feeds the tasks, and only then
    // can waiting for them succeed. They must be finished before the members go, because the old
    // task in a test reads old_input through this object.
    ~Switch() override {
        std::unique_ptr<recording::RecordingManager> manager;
        {
            std::lock_guard lock(recording::RECORDING_MANAGER.lock);
            // Taken out under the lock but stopped after it is released, so the slot is not locked
            // while the recording shuts down.
            manager = std::move(recording::RECORDING_MANAGER.manager);
        }
        if (manager) manager->stop_without_saving();
        std::lock_guard lock(recording::TRANSCRIPTION_TASK.lock);
        // Replaced tasks are waited for along with the current one, and a task still running after
        // 10 s fails the test.
        for (auto& t : recording::TRANSCRIPTION_TASK.replaced) EXPECT_TRUE(t.wait_for(10s));
        EXPECT_TRUE(recording::TRANSCRIPTION_TASK.handle.wait_for(10s));
        recording::TRANSCRIPTION_TASK.replaced.clear();
        recording::TRANSCRIPTION_TASK.handle = {};
        shared::IS_RECORDING = false;
    }
    // Starts a recording of system sound only and publishes it the way the switch expects: manager
    // in the global slot, flag set. The device name must match the one given to the scripted host.
    void record() {
        host->devices_list = {test::FakeAudioHost::speaker("Speakers", {2, 48000, SampleFormat::F32, {}})};
        recording::ManagerOptions options;
        options.host = host;
        options.saver.bus = &bus;
        auto manager = std::make_unique<recording::RecordingManager>(options);
        manager->recording_saver().set_meeting_name("Weekly");
        auto input = manager->start({.microphone = nullptr,
                                     .system = std::make_shared<const audio::AudioDevice>(
                                         audio::AudioDevice{"Speakers", audio::AudioDeviceType::Output}),
                                     .recordings_folder = home.home() / "recordings"});
        ASSERT_TRUE(input) << input.error().message;
        // Keeps the receiving end of the audio channel, which the test for a successful switch
        // hands to its old task.
        old_input.emplace(std::move(*input));
        std::lock_guard lock(recording::RECORDING_MANAGER.lock);
        recording::RECORDING_MANAGER.manager = std::move(manager);
        shared::IS_RECORDING = true;
    }

    test::TempHome home;
    runtime::EventBus bus;
    dispatch::AppHandle app{bus};
    std::shared_ptr<test::EventCapture> events = std::make_shared<test::EventCapture>();
    std::shared_ptr<test::FakeAudioHost> host = std::make_shared<test::FakeAudioHost>();
    std::optional<runtime::Receiver<audio::AudioChunk>> old_input;
    SwitchServices services;
    // The default choice is a local engine that the gate refuses, so tests that want a switch must
    // store another one.
    StoredChoice stored{"sherpaonnx", "sense-voice"};
    std::string engine_name = "r-aro";
    bool remote_streaming = false;
    std::vector<std::string> synced;
    int reads = 0;
};

// A given model name is passed on even when nothing is recording, and no name passes nothing on.
// Both calls succeed without reading the stored choice.
TEST_F(Switch, WithoutRecordingOnlyTheRemoteModelIsSynced) {
    EXPECT_TRUE(switch_asr_model(app, std::string("qwen3-asr-flash"), services));
    EXPECT_TRUE(switch_asr_model(app, std::nullopt, services));
    EXPECT_EQ(synced, std::vector<std::string>{"qwen3-asr-flash"});
    EXPECT_EQ(reads, 0);
}

TEST_F(Switch, RefusalsLeaveTheRecordingAlone) {
    record();
    struct Case {
        StoredChoice stored;
        bool remote_streaming;
        std::string engine;
        std::string error;
    };
    // The first two rows fail on the stored choice: a local engine, and a remote one that is not
    // streaming. The third gets past that gate and fails on the engine actually built, so its
    // message names that engine.
    const Case cases[] = {
        {{"sherpaonnx", "sense-voice"}, false, "r-aro", SWITCH_GATE_MESSAGE},
        {{"remote-qwen3-asr", "qwen3-asr-remote"}, false, "Remote ASR", SWITCH_GATE_MESSAGE},
        // The remote service is off: the builder falls back to the local SenseVoice engine.
        {{"remote-qwen3-asr", "qwen3-asr-remote"}, true, "Sherpa-ONNX (local)",
         "引擎 Sherpa-ONNX (local) 不支持录音中切换"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        stored = c.stored;
        remote_streaming = c.remote_streaming;
        engine_name = c.engine;
        auto r = switch_asr_model(app, std::nullopt, services);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
    EXPECT_EQ(events->count("asr-engine-switched"), 0u);
    std::lock_guard lock(recording::TRANSCRIPTION_TASK.lock);
    // No handle here means that no task was started before the refusal.
    EXPECT_FALSE(recording::TRANSCRIPTION_TASK.handle.valid());
}

TEST_F(Switch, ToRaroReplacesTheChannelAndKeepsTheOldTask) {
    record();
    // Reads until the channel is closed, so it ends only when the pipeline drops its sending side.
    auto old_task = transcription::spawn_task("old-asr", [this] {
        while (old_input->receive()) {
        }
    });
    {
        std::lock_guard lock(recording::TRANSCRIPTION_TASK.lock);
        recording::TRANSCRIPTION_TASK.handle = old_task;
    }
    // The counters differ on purpose of the check: with 3 and 41 the new one must start from the
    // larger, 41. Going on from 3 would issue ids that the remote engine has already used.
    transcription::X_ASR_SEQUENCE_COUNTER = 3;
    transcription::REMOTE_STREAMING_SEQUENCE_COUNTER = 41;
    stored = {"r-aro", "r-aro-480ms"};

    ASSERT_TRUE(switch_asr_model(app, std::nullopt, services));
    auto switched = events->wait_for("asr-engine-switched", 2s);
    ASSERT_TRUE(switched);
    EXPECT_EQ(*switched, R"({"engine":"r-aro"})");
    // The new task's ids continue above every id issued before the switch.
    EXPECT_EQ(transcription::X_ASR_SEQUENCE_COUNTER.load(), 41u);
    // The old task's input ended when the pipeline let go of it, so it finishes by itself.
    EXPECT_TRUE(old_task.wait_for(5s));
    std::lock_guard lock(recording::TRANSCRIPTION_TASK.lock);
    // The old handle is kept in the list and not dropped, so that whoever ends the recording can
    // still wait for its last results.
    ASSERT_EQ(recording::TRANSCRIPTION_TASK.replaced.size(), 1u);
    EXPECT_TRUE(recording::TRANSCRIPTION_TASK.handle.valid());
}

TEST_F(Switch, RecordingGoneMidSwitch) {
    shared::IS_RECORDING = true;  // the flag is still set while the slot is already empty
    stored = {"r-aro", "r-aro-480ms"};
    // The set flag leads past the early return for no recording; the empty manager slot is then
    // reported as an error, and no task is started.
    auto r = switch_asr_model(app, std::nullopt, services);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, NO_SWITCHABLE_CHANNEL);
    std::lock_guard lock(recording::TRANSCRIPTION_TASK.lock);
    EXPECT_FALSE(recording::TRANSCRIPTION_TASK.handle.valid());
}

}  // namespace
}  // namespace ql::app
