// Following the default devices and playing the test audio on a private PulseAudio daemon.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "dispatch/app_handle.h"
#include "audio/capture/audio_stream_manager.h"
#include "audio_processing/level_monitor.h"
#include "common/log.h"
#include "platform/audio/audio_host.h"
#include "platform/audio/pulse_audio_host.h"
#include "recording/default_device_follower.h"
#include "recording/recording_manager.h"
#include "recording/wav_playback.h"
#include "support/event_capture.h"
#include "support/pulse_fixture.h"

namespace ql::recording {
namespace {

using namespace std::chrono_literals;
using audio::AudioDevice;
using audio::AudioDeviceType;
namespace pa = platform::audio;

const char* REMAP = "module-remap-source";

class FollowOnDaemon : public test::PulseTest {
protected:
    void SetUp() override {
        test::PulseTest::SetUp();
        bus.add_sink("main", events);
        ManagerOptions options;
        options.saver.bus = &bus;
        auto manager = std::make_unique<RecordingManager>(options);
        manager->recording_saver().set_meeting_name("Follow");
        auto input = manager->start(StartParameters{
            .microphone = std::make_shared<const AudioDevice>(AudioDevice{"Microphone_Test", AudioDeviceType::Input}),
            .system = std::make_shared<const AudioDevice>(AudioDevice{"Speakers_Test", AudioDeviceType::Output}),
            .recordings_folder = pulse_->dir() / "recordings",
            .auto_save = false,
            .follow_mic = true,
            .follow_system = true});
        ASSERT_TRUE(input) << input.error().message;
        input_.emplace(std::move(*input));
        state = manager->state();
        {
            std::lock_guard lock(RECORDING_MANAGER.lock);
            RECORDING_MANAGER.manager = std::move(manager);
        }
        auto services = default_follower_services();
        services.check_interval = 200ms;
        services.confirm_after = 400ms;
        start_default_device_follower(app, state, true, true, services);
    }
    void TearDown() override {
        stop_default_device_follower();
        std::unique_ptr<RecordingManager> manager;
        {
            std::lock_guard lock(RECORDING_MANAGER.lock);
            manager = std::move(RECORDING_MANAGER.manager);
        }
        if (manager) manager->stop_streams_with_flush();
        manager.reset();
        audio::stop_level_monitoring();
        audio::join_level_monitor();
        test::PulseTest::TearDown();
    }
    template <class F>
    bool with_manager(F f) {
        std::lock_guard lock(RECORDING_MANAGER.lock);
        if (!RECORDING_MANAGER.manager) return false;
        f(*RECORDING_MANAGER.manager);
        return true;
    }

    runtime::EventBus bus;
    dispatch::AppHandle app{bus};
    std::shared_ptr<test::EventCapture> events = std::make_shared<test::EventCapture>();
    std::shared_ptr<RecordingState> state;
    std::optional<runtime::Receiver<audio::AudioChunk>> input_;
};

TEST_F(FollowOnDaemon, SwitchedDefaultSourceRebuildsTheStreams) {
    log::Capture logs;
    ASSERT_EQ(pulse_->pactl({"load-module", REMAP, "source_name=Mic_B", "master=micfeed.monitor",
                             "source_properties=device.description=Mic_B"}),
              0);
    ASSERT_EQ(pulse_->pactl({"set-default-source", "Mic_B"}), 0);

    auto changed = events->wait_for("default-device-changed", 15s);
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->find("Mic_B"), std::string::npos) << *changed;
    EXPECT_TRUE(logs.contains("🎧 Default device change detected (mic_force=false, sys_force=false, mic_changed=true, "
                              "sys_changed=false, pending=false) — rebuilding"));
    EXPECT_EQ(state->get_followed_device_names(),
              std::make_pair(std::optional<std::string>("Mic_B"), std::optional<std::string>("Speakers_Test")));
    EXPECT_TRUE(with_manager([](RecordingManager& m) {
        const auto metadata = m.recording_saver().metadata();
        ASSERT_TRUE(metadata);
        EXPECT_EQ(metadata->devices.microphone, "Mic_B");
        EXPECT_TRUE(m.stream_manager().has_microphone_stream());
        EXPECT_TRUE(m.stream_manager().has_system_stream());
    }));
    EXPECT_EQ(events->count("waiting-for-audio-device"), 0u);
}

TEST_F(FollowOnDaemon, LostMicrophoneWaitsWhileSystemAudioRecords) {
    ASSERT_EQ(pulse_->pactl({"unload-module", REMAP}), 0);
    auto waiting = events->wait_for("waiting-for-audio-device", 15s);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(*waiting, R"({"microphone":null,"system_audio":"Speakers_Test"})");
    EXPECT_TRUE(state->waiting_for_device);
    EXPECT_TRUE(with_manager([](RecordingManager& m) {
        EXPECT_FALSE(m.stream_manager().has_microphone_stream());
        EXPECT_TRUE(m.stream_manager().has_system_stream());
    }));
    EXPECT_TRUE(state->recording_active);

    ASSERT_EQ(pulse_->pactl({"load-module", REMAP, "source_name=Microphone_Test", "master=micfeed.monitor",
                             "source_properties=device.description=Microphone_Test"}),
              0);
    ASSERT_EQ(pulse_->pactl({"set-default-source", "Microphone_Test"}), 0);
    auto levels = events->wait_for("default-device-changed", 15s);
    ASSERT_TRUE(levels);
    EXPECT_FALSE(state->waiting_for_device);
    EXPECT_TRUE(with_manager([](RecordingManager& m) {
        EXPECT_TRUE(m.stream_manager().has_microphone_stream());
        EXPECT_TRUE(m.stream_manager().has_system_stream());
    }));
    // The meters restart right after the event.
    for (int i = 0; i < 100 && !audio::level_monitoring_active(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(audio::level_monitoring_active());
}

// Keeps the loudest sample of what a capture stream delivers.
class PeakSink : public audio::CaptureSink {
public:
    audio::CaptureBlockHandler configure_stream(std::shared_ptr<const AudioDevice>, std::uint32_t, std::uint16_t,
                                                audio::DeviceType) override {
        return [this](std::span<const float> s) {
            float p = peak.load();
            for (float v : s) p = std::max(p, std::fabs(v));
            peak.store(p);
        };
    }
    void set_stream_device(audio::DeviceType, std::shared_ptr<const AudioDevice>) override {}
    void mark_stream_failed(audio::DeviceType) override {}
    void report_error(audio::AudioErrorKind) override {}
    std::atomic<float> peak{0.0f};
};

// The loudest sample the monitor of Speakers_Test carries while `during` runs.
template <class F>
float monitor_peak(F during) {
    auto sink = std::make_shared<PeakSink>();
    audio::AudioStreamManager streams(sink, std::make_shared<pa::PulseAudioHost>());
    EXPECT_TRUE(streams.start_audio_streams(
        nullptr, std::make_shared<const AudioDevice>(AudioDevice{"Speakers_Test", AudioDeviceType::Output})));
    during(sink->peak);
    (void)streams.stop_all_streams();
    return sink->peak.load();
}

class PlaybackOnDaemon : public test::PulseTest {};

TEST_F(PlaybackOnDaemon, TestAudioComesBackFromTheMonitorAndAStopSilencesIt) {
    std::vector<float> tone(48000 * 8);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * double(i) / 48000.0));
    const auto samples = std::make_shared<const std::vector<float>>(tone);

    PlaybackHandle handle;
    const float heard = monitor_peak([&](const std::atomic<float>& peak) {
        auto [h, ready] = spawn_wav_playback(samples, 48000);
        EXPECT_TRUE(wait_playback_ready(ready));
        handle = std::move(h);
        // A loaded machine may take a while to get the daemon's sink going.
        for (int i = 0; i < 160 && peak.load() <= 0.2f; ++i) std::this_thread::sleep_for(50ms);
    });
    EXPECT_GT(heard, 0.2f);

    const auto stopped = std::chrono::steady_clock::now();
    handle.stop();
    handle.join();
    // The stop ends the thread instead of the 8 s tone running out (a coarse bound, not a speed figure).
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 4s);
    const float after = monitor_peak([](const std::atomic<float>&) { std::this_thread::sleep_for(700ms); });
    EXPECT_LT(after, 0.01f);
}

}  // namespace
}  // namespace ql::recording
