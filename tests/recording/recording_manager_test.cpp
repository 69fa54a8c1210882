// A recording manager on a scripted audio host with the real pipeline and saver: which
// streams a start opens, the flush signals of the stop, and what a failed save tells the pages.
#include <gtest/gtest.h>

#include "dispatch/app_handle.h"
#include "common/log.h"
#include "persistence/ffmpeg/audio_duration.h"
#include "recording/recording_manager.h"
#include "support/event_capture.h"
#include "support/fake_audio_host.h"
#include "support/temp_home.h"

namespace ql::recording {
namespace {

using namespace std::chrono_literals;
using audio::AudioDevice;
using audio::AudioDeviceType;
using platform::audio::SampleFormat;
using test::FakeAudioHost;

SharedDevice device(std::string name, AudioDeviceType type) {
    return std::make_shared<const AudioDevice>(AudioDevice{std::move(name), type});
}

// The fixture lists a render device and no capture device, which the microphone failure test
// relies on. Members are built in declaration order and destroyed in reverse, so `app` goes before
// the `bus` it was made from, and `home` outlives the rest.
class Manager : public ::testing::Test {
protected:
    Manager() {
        host->devices_list = {FakeAudioHost::speaker("Speakers", {2, 48000, SampleFormat::F32, {}})};
        host->default_render = "Speakers";
        bus.add_sink("main", events);
    }
    // The options carry the plain address of `bus`, so a manager must not outlive the fixture; the
    // tests keep theirs in locals. The meeting name is set before any start.
    std::unique_ptr<RecordingManager> make() {
        ManagerOptions options;
        options.host = host;
        options.saver.bus = &bus;
        auto m = std::make_unique<RecordingManager>(options);
        m->recording_saver().set_meeting_name("Weekly");
        return m;
    }
    // A null device means that stream is not asked for. The recordings folder lies in the
    // temporary home, so nothing lands in the real one.
    StartParameters parameters(SharedDevice microphone, SharedDevice system) {
        return StartParameters{.microphone = std::move(microphone),
                               .system = std::move(system),
                               .recordings_folder = home.home() / "recordings"};
    }

    test::TempHome home;
    std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
    runtime::EventBus bus;
    std::shared_ptr<test::EventCapture> events = std::make_shared<test::EventCapture>();
    dispatch::AppHandle app{bus};
};

TEST_F(Manager, StartNeedsAStreamAndAWorkingMicrophone) {
    // The manager is a temporary and is gone when this statement ends; the result is held by
    // itself.
    auto none = make()->start(parameters(nullptr, nullptr));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "No audio streams could be created");

    // No capture device exists at all, so the microphone cannot fall back to a default.
    auto failing = make()->start(parameters(device("USB Mic", AudioDeviceType::Input),
                                            device("Speakers", AudioDeviceType::Output)));
    ASSERT_FALSE(failing);
    // The microphone's own error must come back, not the general text for a start that found no
    // stream to open.
    EXPECT_NE(failing.error().message, "No audio streams could be created");
    EXPECT_TRUE(host->streams.empty());  // the system device was not tried
}

TEST_F(Manager, SystemOnlyStartsOneStreamAndStopFlushesFourTimes) {
    auto manager = make();
    log::Capture logs;
    auto input = manager->start(parameters(nullptr, device("Speakers", AudioDeviceType::Output)));
    ASSERT_TRUE(input) << input.error().message;
    EXPECT_TRUE(logs.contains("Recording manager started successfully with 1 active streams"));
    EXPECT_TRUE(manager->state()->recording_active);
    ASSERT_EQ(host->streams.size(), 1u);
    EXPECT_TRUE(host->streams[0]->playing);
    const auto metadata = manager->recording_saver().metadata();
    ASSERT_TRUE(metadata);
    EXPECT_FALSE(metadata->devices.microphone);
    EXPECT_EQ(metadata->devices.system_audio, "Speakers");

    // Drops the lines logged by the start, so the list below holds the stop's signals alone.
    logs.clear();
    manager->stop_streams_with_flush();
    std::vector<std::string> flushes;
    for (const auto& m : logs.messages())
        if (m.starts_with("📥 Received FLUSH signal")) flushes.push_back(m);
    // Whole lists are compared, so number, order and count matter: the stop yields #0 twice, then
    // #1 and #2.
    EXPECT_EQ(flushes, (std::vector<std::string>{"📥 Received FLUSH signal #0 - flushing VAD processor",
                                                 "📥 Received FLUSH signal #0 - flushing VAD processor",
                                                 "📥 Received FLUSH signal #1 - flushing VAD processor",
                                                 "📥 Received FLUSH signal #2 - flushing VAD processor"}));
    EXPECT_TRUE(host->streams[0]->dropped);
    EXPECT_FALSE(manager->state()->recording_active);
    EXPECT_TRUE(manager->final_active_duration());
    // The transcription input has ended with the pipeline.
    auto rest = input->receive_until(std::chrono::steady_clock::now() + 2s);
    while (rest.has_value()) rest = input->receive_until(std::chrono::steady_clock::now() + 2s);
    // The loop ends on the first wait without a value, which could also be a wait that ran out of
    // time. `closed()` tells an ended channel from such a timeout.
    EXPECT_TRUE(rest.closed());
}

// A short recording on a busy machine: the server delivers what it captured only as the
// stream's pause is answered. Those blocks belong to the recording and are saved.
TEST_F(Manager, BlocksDeliveredWhileTheStreamsStopAreSaved) {
    auto manager = make();
    ASSERT_TRUE(manager->start(parameters(nullptr, device("Speakers", AudioDeviceType::Output))));
    // 48000 floats are 24000 stereo frames, which is 0.5 s at 48 kHz. The hook below refers to
    // this vector, so it must still exist when the stop runs.
    const std::vector<float> half_second(48000 * 2 / 2, 0.25f);  // stereo, 48 kHz
    // The hook plays a late server: it hands the block to the stream's own input callback while
    // the pause is being handled. The size counts samples, not frames.
    host->on_pause = [&](FakeAudioHost::StreamRecord& s) {
        s.on_input(platform::audio::InputBlock{s.config.format, half_second.data(), half_second.size()});
    };
    manager->stop_streams_with_flush();
    const auto folder = manager->meeting_folder();
    ASSERT_TRUE(folder);
    // The save comes after the stop, because the half second reaches the recording only during the
    // stop.
    manager->save_recording(app);
    EXPECT_EQ(events->count("recording-error"), 0u);
    auto seconds = persistence::get_audio_duration((*folder / "audio.mp4").string());
    ASSERT_TRUE(seconds) << seconds.error().message;
    // Accepts 0.4 to 0.6 s. The hook's block is all the audio this recording gets, so losing it
    // could not pass.
    EXPECT_NEAR(*seconds, 0.5, 0.1);
}

TEST_F(Manager, FailedSavesTellThePagesOneOfTwoTexts) {
    // A recording that captured nothing has no checkpoint to join.
    auto manager = make();
    ASSERT_TRUE(manager->start(parameters(nullptr, device("Speakers", AudioDeviceType::Output))));
    manager->stop_streams_with_flush();
    manager->save_recording(app);
    auto payload = events->wait_for("recording-error", 5s);
    ASSERT_TRUE(payload);
    // The payload is JSON text, so the quotes inside the raw literal are part of what the page
    // receives.
    EXPECT_EQ(*payload,
              R"("本次录音没有采集到任何音频（麦克风或系统音频设备可能不可用），未生成录音文件。请检查设备后重试。")");

    // Without this, the wait below could be met by the first failure's event.
    events->clear();
    emit_recording_error(app, "Failed to join audio: ffmpeg exited with 1");
    payload = events->wait_for("recording-error", 1s);
    ASSERT_TRUE(payload);
    // The technical cause, here an ffmpeg exit code, is not passed on; the page gets a general
    // text that asks for a retry.
    EXPECT_EQ(*payload, R"("录音保存失败，请重试；如果问题持续，请在意见反馈中附上日志。")");
}

}  // namespace
}  // namespace ql::recording
