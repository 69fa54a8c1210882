// Following the default devices and playing the test audio on a private PulseAudio daemon.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include "dispatch/app_handle.h"
#include "audio/capture/audio_stream_manager.h"
#include "audio/devices/device_discovery.h"
#include "audio_processing/level_monitor.h"
#include "common/log.h"
#include "platform/audio/audio_host.h"
#include "platform/audio/pulse_audio_host.h"
#include "recording/default_device_follower.h"
#include "recording/recording_manager.h"
#include "recording/wav_playback.h"
#include "support/event_capture.h"
#include "support/pulse_fixture.h"
#include "support/test_io.h"

namespace ql::recording {
namespace {

using namespace std::chrono_literals;
using audio::AudioDevice;
using audio::AudioDeviceType;
namespace pa = platform::audio;

// pactl takes a module name as well as an index for unload-module, and then drops the loaded
// modules of that name. LostMicrophoneWaitsWhileSystemAudioRecords uses this to take the
// microphone away.
const char* REMAP = "module-remap-source";

// Runs a live recording that follows both default devices, with its manager in the global
// RECORDING_MANAGER, where the follower's services and with_manager can reach it. The follower
// works on its own while a test changes the daemon through pactl and then waits for events, so the
// tests check events, log lines and counters instead of calling the follower.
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
        // Taken before the move below, which leaves the local manager pointer empty. The tests
        // read this shared state without the manager's lock.
        state = manager->state();
        {
            std::lock_guard lock(RECORDING_MANAGER.lock);
            RECORDING_MANAGER.manager = std::move(manager);
        }
        auto services = default_follower_services();
        // Short times keep the tests quick: a confirm time of 400 ms spans two check intervals of
        // 200 ms.
        services.check_interval = 200ms;
        services.confirm_after = 400ms;
        // Counted: the follower's checks (each asks for the default microphone) and rebuilds.
        services.default_microphone = [this]() -> OptName {
            ++checks;
            auto found = audio::default_input_device_name(*platform::audio::default_audio_host());
            return found ? OptName(found->name) : std::nullopt;
        };
        // The init-capture copies the default rebuild function while the lambda is being built,
        // before the assignment replaces it. Calling services.rebuild from the body instead would
        // make the wrapper call itself.
        services.rebuild = [this, rebuild = services.rebuild] {
            ++rebuilds;
            return rebuild();
        };
        start_default_device_follower(app, state, true, true, services);
    }
    void TearDown() override {
        // The follower goes first: its two counting callbacks hold a pointer to this fixture, and
        // it could otherwise ask for a rebuild while the manager is being taken down.
        stop_default_device_follower();
        std::unique_ptr<RecordingManager> manager;
        {
            std::lock_guard lock(RECORDING_MANAGER.lock);
            // Only the pointer is moved under the lock. The flush below can take its time without
            // keeping out other users of the global manager.
            manager = std::move(RECORDING_MANAGER.manager);
        }
        // The pointer is null when SetUp stopped at a failed assertion before installing the
        // manager, since gtest still calls TearDown then.
        if (manager) manager->stop_streams_with_flush();
        manager.reset();
        audio_processing::stop_level_monitoring();
        audio_processing::join_level_monitor();
        test::PulseTest::TearDown();
    }
    // Runs f on the installed manager with the lock held, so f must not take that lock again. The
    // result is false when there is no manager; callers wrap the call in EXPECT_TRUE so that
    // checks inside f cannot be skipped unnoticed.
    template <class F>
    bool with_manager(F f) {
        std::lock_guard lock(RECORDING_MANAGER.lock);
        if (!RECORDING_MANAGER.manager) return false;
        f(*RECORDING_MANAGER.manager);
        return true;
    }

    runtime::EventBus bus;
    // Built from bus, so it has to stay declared after it: members are initialised in order of
    // declaration.
    dispatch::AppHandle app{bus};
    std::shared_ptr<test::EventCapture> events = std::make_shared<test::EventCapture>();
    std::shared_ptr<RecordingState> state;
    std::optional<runtime::Receiver<audio::AudioChunk>> input_;
    std::atomic<int> checks{0};
    std::atomic<int> rebuilds{0};
};

// A client holding as many (corked) record streams on one source as the daemon allows per
// source: the source is listed and can be the default, but a further stream on it is refused.
class SourceFiller {
public:
    // Once the loop's thread is running, context and stream calls need the mainloop lock. Each
    // pa_threaded_mainloop_wait gives the lock up while it sleeps, and the state callbacks signal
    // the loop to wake it.
    SourceFiller(const std::string& server, const std::string& source) {
        loop_ = pa_threaded_mainloop_new();
        pa_threaded_mainloop_start(loop_);
        pa_threaded_mainloop_lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "source-filler");
        pa_context_set_state_callback(context_, [](pa_context*, void* l) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0);
        }, loop_);
        pa_context_connect(context_, server.c_str(), PA_CONTEXT_NOFLAGS, nullptr);
        // Ends on READY or on a failed context. After a failure the stream loop below does not
        // run, streams() stays 0, and the test's ASSERT_GT reports it.
        while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) && pa_context_get_state(context_) != PA_CONTEXT_READY)
            pa_threaded_mainloop_wait(loop_);
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 8000, 1};
        while (pa_context_get_state(context_) == PA_CONTEXT_READY) {
            pa_stream* s = pa_stream_new(context_, "filler", &spec, nullptr);
            pa_stream_set_state_callback(s, [](pa_stream*, void* l) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0);
            }, loop_);
            pa_stream_connect_record(s, source.c_str(), nullptr, PA_STREAM_START_CORKED);
            // Connecting is asynchronous, so the state has to settle before the next stream is
            // tried. A lost connection also ends here, as a stream that is not READY.
            while (pa_stream_get_state(s) == PA_STREAM_CREATING || pa_stream_get_state(s) == PA_STREAM_UNCONNECTED)
                pa_threaded_mainloop_wait(loop_);
            if (pa_stream_get_state(s) != PA_STREAM_READY) {  // refused: the source is full
                pa_stream_unref(s);
                break;
            }
            streams_.push_back(s);
        }
        pa_threaded_mainloop_unlock(loop_);
    }
    ~SourceFiller() {
        pa_threaded_mainloop_lock(loop_);
        for (auto* s : streams_) {
            pa_stream_disconnect(s);
            pa_stream_unref(s);
        }
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        // The lock must be released before the stop, which waits for the loop's thread to end;
        // that thread needs the lock to finish its work.
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
    std::size_t streams() const { return streams_.size(); }

private:
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::vector<pa_stream*> streams_;
};

// Moves the default source to a second microphone and expects one side of the recording to be
// rebuilt: the new name must reach the event, the shared state and the saved metadata, while the
// system stream runs on.
TEST_F(FollowOnDaemon, SwitchedDefaultSourceRebuildsTheStreams) {
    log::Capture logs;
    // Name and description are both set to Mic_B, so the checks below hold whichever of the two is
    // reported. The source has to exist before it can be made the default.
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
        // A failed ASSERT leaves only this lambda. with_manager still returns true, and the test
        // goes on with the failure recorded.
        ASSERT_TRUE(metadata);
        EXPECT_EQ(metadata->devices.microphone, "Mic_B");
        EXPECT_TRUE(m.stream_manager().has_microphone_stream());
        EXPECT_TRUE(m.stream_manager().has_system_stream());
    }));
    EXPECT_EQ(events->count("waiting-for-audio-device"), 0u);
    // Only the microphone moved; system audio kept its stream.
    EXPECT_FALSE(logs.contains("Stopping audio stream for device: Speakers_Test"));
    EXPECT_TRUE(logs.contains("Stopping audio stream for device: Microphone_Test"));
}

TEST_F(FollowOnDaemon, ADefaultSourceThatRefusesItsStreamIsTriedOnceAndReportedOnce) {
    // Capturing starts after SetUp, so the lines about opening the first streams are not in it.
    // The check below for "Creating capture stream" relies on that.
    log::Capture logs;
    ASSERT_EQ(pulse_->pactl({"load-module", REMAP, "source_name=Mic_Full", "master=micfeed.monitor",
                             "source_properties=device.description=Mic_Full"}),
              0);
    // Filled after the source is loaded and before it becomes the default, so the follower's first
    // attempt already meets a full source. The filler lives to the end of the test and keeps it
    // full.
    SourceFiller filler(pulse_->server(), "Mic_Full");
    ASSERT_GT(filler.streams(), 0u);
    // A baseline, so that only rebuilds from the switch onwards are counted.
    const int before = rebuilds.load();
    ASSERT_EQ(pulse_->pactl({"set-default-source", "Mic_Full"}), 0);

    ASSERT_TRUE(events->wait_for("recording-error", 15s)) << "the page was not told";
    // Many more checks (each would retry at once without the back-off), still one attempt.
    const int seen = checks.load();
    // At one check every 200 ms, 15 more checks take about 3 s; the 30 s is only the limit for a
    // slow machine.
    ASSERT_TRUE(test::wait_for([&] { return checks.load() >= seen + 15; }, 30s));
    EXPECT_EQ(rebuilds.load() - before, 1);
    // Refused by the daemon itself (its limit of streams per source), not by a check of ours.
    std::vector<std::string> failures;
    for (const auto& m : logs.messages())
        if (m.find("Failed to rebuild streams") != std::string::npos) failures.push_back(m);
    ASSERT_EQ(failures.size(), 1u);
    // "Too large" is PulseAudio's own text for the error PA_ERR_TOOLARGE.
    EXPECT_NE(failures[0].find("Too large"), std::string::npos) << failures[0];
    EXPECT_EQ(events->count("recording-error"), 1u);
    EXPECT_EQ(events->count("default-device-changed"), 0u);
    // The recording goes on without a gap: the refused stream was opened beside the working
    // ones, which were neither stopped nor opened again.
    for (const char* device : {"Microphone_Test", "Speakers_Test"}) {
        SCOPED_TRACE(device);
        EXPECT_FALSE(logs.contains(std::string("Stopping audio stream for device: ") + device));
        EXPECT_FALSE(logs.contains(std::string("Creating capture stream for device: ") + device));
    }
    EXPECT_TRUE(state->recording_active);
    EXPECT_EQ(state->get_followed_device_names(),
              std::make_pair(std::optional<std::string>("Microphone_Test"), std::optional<std::string>("Speakers_Test")));
    EXPECT_TRUE(with_manager([](RecordingManager& m) {
        EXPECT_TRUE(m.stream_manager().has_microphone_stream());
        EXPECT_TRUE(m.stream_manager().has_system_stream());
    }));
}

// Takes the microphone away and brings it back under the same name. In between, the recording
// stays active with the system stream alone and waiting_for_device set.
TEST_F(FollowOnDaemon, LostMicrophoneWaitsWhileSystemAudioRecords) {
    log::Capture logs;
    ASSERT_EQ(pulse_->pactl({"unload-module", REMAP}), 0);
    auto waiting = events->wait_for("waiting-for-audio-device", 15s);
    ASSERT_TRUE(waiting);
    // System audio went on through its running stream.
    EXPECT_FALSE(logs.contains("Stopping audio stream for device: Speakers_Test"));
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
    // Loading the module again only makes the source exist; it is made the default explicitly so
    // that the follower finds it.
    ASSERT_EQ(pulse_->pactl({"set-default-source", "Microphone_Test"}), 0);
    auto levels = events->wait_for("default-device-changed", 15s);
    ASSERT_TRUE(levels);
    EXPECT_FALSE(state->waiting_for_device);
    EXPECT_TRUE(with_manager([](RecordingManager& m) {
        EXPECT_TRUE(m.stream_manager().has_microphone_stream());
        EXPECT_TRUE(m.stream_manager().has_system_stream());
    }));
    // The meters restart right after the event.
    for (int i = 0; i < 100 && !audio_processing::level_monitoring_active(); ++i) std::this_thread::sleep_for(20ms);
    // The loop above gives up after 100 waits of 20 ms, about 2 s, so meters that stay off fail
    // here instead of hanging the test.
    EXPECT_TRUE(audio_processing::level_monitoring_active());
}

// Keeps the loudest sample of what a capture stream delivers.
class PeakSink : public audio::CaptureSink {
public:
    audio::CaptureBlockHandler configure_stream(std::shared_ptr<const AudioDevice>, std::uint32_t, std::uint16_t,
                                                audio::DeviceType) override {
        // The handler keeps a bare pointer to the sink, so the sink must outlive the stream. Load,
        // compare and store are separate steps, which suits a single delivering stream;
        // monitor_peak opens just one.
        return [this](std::span<const float> s) {
            float p = peak.load();
            for (float v : s) p = std::max(p, std::fabs(v));
            peak.store(p);
        };
    }
    void set_stream_device(audio::DeviceType, std::shared_ptr<const AudioDevice>) override {}
    void mark_stream_failed(audio::DeviceType) override {}
    void report_error(shared::AudioErrorKind) override {}
    std::atomic<float> peak{0.0f};
};

// The loudest sample the monitor of Speakers_Test carries while `during` runs.
template <class F>
float monitor_peak(F during) {
    auto sink = std::make_shared<PeakSink>();
    audio::AudioStreamManager streams(sink, std::make_shared<pa::PulseAudioHost>());
    // The null microphone leaves the output's monitor as the sole source, so the peak cannot come
    // from a microphone.
    EXPECT_TRUE(streams.start_audio_streams(
        nullptr, std::make_shared<const AudioDevice>(AudioDevice{"Speakers_Test", AudioDeviceType::Output})));
    // Gets the live peak, so the callback can return as soon as it has heard enough.
    during(sink->peak);
    (void)streams.stop_all_streams();
    return sink->peak.load();
}

class PlaybackOnDaemon : public test::PulseTest {};

TEST_F(PlaybackOnDaemon, TestAudioComesBackFromTheMonitorAndAStopSilencesIt) {
    // 48000 × 8 = 384,000 samples, 8 s of tone. Its amplitude of 0.5 lies well above the 0.2 that
    // counts as heard and the 0.01 that counts as silence.
    std::vector<float> tone(48000 * 8);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * double(i) / 48000.0));
    const auto samples = std::make_shared<const std::vector<float>>(tone);

    PlaybackHandle handle;
    const float heard = monitor_peak([&](const std::atomic<float>& peak) {
        auto [h, ready] = spawn_wav_playback(samples, 48000);
        EXPECT_TRUE(wait_playback_ready(ready));
        // Moved out of the lambda so that playback outlives the first measurement and can be
        // stopped explicitly below.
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
    // A second call makes a new sink whose peak starts at 0, so the loud first measurement cannot
    // leak into this one.
    const float after = monitor_peak([](const std::atomic<float>&) { std::this_thread::sleep_for(700ms); });
    EXPECT_LT(after, 0.01f);
}

}  // namespace
}  // namespace ql::recording
