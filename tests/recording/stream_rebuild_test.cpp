// Rebuilding and reconnecting the streams of the recording in RECORDING_MANAGER on a
// scripted audio host: what each opens, what it keeps, and how a failure leaves capture.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "dispatch/app_handle.h"
#include "common/log.h"
#include "recording/default_device_follower.h"
#include "recording/recording_manager.h"
#include "recording/recording_state.h"
#include "recording/stream_rebuild.h"
#include "support/event_capture.h"
#include "support/fake_audio_host.h"
#include "support/temp_home.h"

namespace ql::recording {
namespace {

using audio::AudioDevice;
using audio::AudioDeviceType;
using platform::audio::SampleFormat;
using test::FakeAudioHost;

using OptName = std::optional<std::string>;

SharedDevice rebuild_device(std::string name, AudioDeviceType type) {
    return std::make_shared<const AudioDevice>(AudioDevice{std::move(name), type});
}

// Each test gets a scripted host with five devices and at most one recording, which sits in the
// global RECORDING_MANAGER because the functions under test look for it there. Mic C and Speakers
// X have neither a default configuration nor ranges, so they can become the default yet refuse to
// open.
class StreamRebuild : public ::testing::Test {
protected:
    StreamRebuild() {
        auto ghost = FakeAudioHost::microphone("Mic C", {1, 48000, SampleFormat::F32, {}});
        ghost.default_input.reset();  // listed, but no stream opens on it
        ghost.input_ranges.reset();
        auto ghost_speaker = FakeAudioHost::speaker("Speakers X", {2, 48000, SampleFormat::F32, {}});
        ghost_speaker.default_output.reset();
        ghost_speaker.output_ranges.reset();
        host->devices_list = {FakeAudioHost::speaker("Speakers", {2, 48000, SampleFormat::F32, {}}),
                              FakeAudioHost::microphone("Mic A", {1, 48000, SampleFormat::F32, {}}),
                              FakeAudioHost::microphone("Mic B", {1, 48000, SampleFormat::F32, {}}), ghost,
                              ghost_speaker};
        host->default_render = "Speakers";
        host->default_capture = "Mic A";
    }
    ~StreamRebuild() override {
        // The slot is global and the manager uses the fixture's `bus` and `host`, so it must be
        // gone before those are destroyed. It is moved out under the lock and stopped after the
        // lock is released, so other users of the slot are not held up.
        std::unique_ptr<RecordingManager> manager;
        {
            std::lock_guard lock(RECORDING_MANAGER.lock);
            manager = std::move(RECORDING_MANAGER.manager);
        }
        if (manager) manager->stop_without_saving();
    }
    // Starts on Mic A and Speakers, whatever the host's defaults are, and puts the manager in the
    // slot. The reference stays valid until a test or the destructor takes the manager out and
    // destroys it. `follow` applies to both sides.
    RecordingManager& start(bool follow) {
        ManagerOptions options;
        options.host = host;
        options.saver.bus = &bus;
        options.rebuild_pause = std::chrono::milliseconds(0);
        auto manager = std::make_unique<RecordingManager>(options);
        manager->recording_saver().set_meeting_name("Weekly");
        auto input = manager->start(StartParameters{.microphone = rebuild_device("Mic A", AudioDeviceType::Input),
                                                    .system = rebuild_device("Speakers", AudioDeviceType::Output),
                                                    .recordings_folder = home.home() / "recordings",
                                                    .follow_mic = follow,
                                                    .follow_system = follow});
        EXPECT_TRUE(input) << input.error().message;
        // The receiver is kept in the fixture so that the chunk channel still has its reading end
        // while a test runs; a second start replaces it.
        input_.emplace(std::move(*input));
        std::lock_guard lock(RECORDING_MANAGER.lock);
        RECORDING_MANAGER.manager = std::move(manager);
        return *RECORDING_MANAGER.manager;
    }
    // The host keeps dropped streams in its list. Its size therefore counts all streams opened so
    // far, and leaving out the dropped ones gives those alive, oldest first.
    std::vector<std::string> open_streams() const {
        std::vector<std::string> names;
        for (const auto& s : host->streams)
            if (!s->dropped) names.push_back(s->device_name);
        return names;
    }

    test::TempHome home;
    std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
    runtime::EventBus bus;
    std::optional<runtime::Receiver<audio::AudioChunk>> input_;
};

TEST_F(StreamRebuild, ReconnectCommandChecksKindAndRecording) {
    // No recording runs yet, so the order of the checks shows: a bad kind is reported first, and
    // "Recording not active" comes for a valid one. Kinds are case-sensitive.
    EXPECT_EQ(attempt_device_reconnect_command("Mic B", "System").error().message, "Invalid device type: System");
    EXPECT_EQ(attempt_device_reconnect_command("Mic B", "microphone").error().message,
              "Invalid device type: microphone");
    EXPECT_EQ(attempt_device_reconnect_command("Mic B", "Microphone").error().message, "Recording not active");

    auto& manager = start(false);
    log::Capture logs;
    // Two levels of result: an unknown device is not an error but a successful answer of false, so
    // the outer value is asserted before the inner one is read.
    auto unknown = attempt_device_reconnect_command("Mic X", "Microphone");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(*unknown);
    EXPECT_TRUE(logs.contains("❌ Device 'Mic X' not yet available"));
    EXPECT_TRUE(logs.contains("❌ Manual reconnection failed - device not available"));
    // A sink and a source may share a name; the kind asked for must match too.
    auto wrong_kind = attempt_device_reconnect_command("Speakers", "Microphone");
    ASSERT_TRUE(wrong_kind);
    EXPECT_FALSE(*wrong_kind);

    const auto streams_before = host->streams.size();
    auto reconnected = attempt_device_reconnect_command("Mic B", "Microphone");
    ASSERT_TRUE(reconnected) << reconnected.error().message;
    EXPECT_TRUE(*reconnected);
    EXPECT_EQ(host->streams.size(), streams_before + 2);  // both streams restarted
    EXPECT_EQ(open_streams(), (std::vector<std::string>{"Mic B", "Speakers"}));
    EXPECT_EQ(manager.state()->get_microphone_device()->name, "Mic B");
    EXPECT_EQ(manager.state()->get_system_audio_device()->name, "Speakers");
}

TEST_F(StreamRebuild, RebuildFollowsTheDefaultsAndResetsBothCounters) {
    EXPECT_EQ(rebuild_streams_in_blocking_job().error().message, "Recording manager not available");
    auto& manager = start(true);
    auto& state = *manager.state();
    // Values a run of errors would leave behind. They are set so that the zeros and the false
    // below prove the rebuild cleared them, not that they were untouched.
    state.recoverable_error_count = 5;
    state.total_error_count = 12;
    state.mic_disconnected = true;
    host->default_capture = "Mic B";
    const auto streams_before = host->streams.size();

    ASSERT_TRUE(rebuild_streams_in_blocking_job());
    // Only the microphone changed: the speaker stream keeps running, the microphone's reopens.
    EXPECT_EQ(host->streams.size(), streams_before + 1);
    // Speakers comes first because its stream dates from the start, while Mic B was opened by the
    // rebuild. After the manual reconnect in the test before, both were new and the microphone
    // led.
    EXPECT_EQ(open_streams(), (std::vector<std::string>{"Speakers", "Mic B"}));
    EXPECT_EQ(state.get_followed_device_names(), std::make_pair(OptName("Mic B"), OptName("Speakers")));
    EXPECT_EQ(state.recoverable_error_count.load(), 0u);
    EXPECT_EQ(state.total_error_count.load(), 0u);
    EXPECT_FALSE(state.mic_disconnected);
    const auto metadata = manager.recording_saver().metadata();
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->devices.microphone, "Mic B");
    EXPECT_EQ(metadata->devices.system_audio, "Speakers");
}

// A rebuild reopens a side when its device changed or its stream failed, and leaves a
// healthy stream on an unchanged device running.
TEST_F(StreamRebuild, RebuildReopensOnlyChangedOrFailedStreams) {
    // The two flags stand for failed streams and are set by hand. `reopened` counts streams opened
    // by the rebuild, and `open` lists what is alive afterwards.
    struct Case {
        const char* name;
        const char* default_capture;
        bool mic_failed, system_failed;
        std::size_t reopened;
        std::vector<std::string> open;  // in the order the streams were opened
    };
    // In the second case the device is the same but its flag is set, so the microphone is opened
    // anew and moves behind Speakers. In the last one both sides reopen, each for its own reason.
    const Case cases[] = {
        {"nothing changed", "Mic A", false, false, 0, {"Mic A", "Speakers"}},
        {"failed microphone, same device", "Mic A", true, false, 1, {"Speakers", "Mic A"}},
        {"failed system stream", "Mic A", false, true, 1, {"Mic A", "Speakers"}},
        {"new microphone and failed system stream", "Mic B", false, true, 2, {"Mic B", "Speakers"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->default_capture = "Mic A";
        auto& manager = start(true);
        manager.state()->mic_disconnected = c.mic_failed;
        manager.state()->system_disconnected = c.system_failed;
        host->default_capture = c.default_capture;
        const auto before = host->streams.size();
        // Streams of earlier cases stay in the host's list. In the second case the start adds
        // indexes 2 and 3, `before` is 4 and `first` is 2; the rebuild adds index 4, and the scan
        // finds 2 dropped, Speakers at 3 and Mic A at 4.
        const auto first = before - 2;  // this case's two streams from the start
        ASSERT_TRUE(rebuild_streams_in_blocking_job());
        EXPECT_EQ(host->streams.size() - before, c.reopened);
        std::vector<std::string> open;
        for (std::size_t i = first; i < host->streams.size(); ++i)
            if (!host->streams[i]->dropped) open.push_back(host->streams[i]->device_name);
        EXPECT_EQ(open, c.open);
        EXPECT_FALSE(manager.state()->mic_disconnected);
        EXPECT_FALSE(manager.state()->system_disconnected);
        std::unique_ptr<RecordingManager> done;
        {
            // Empties the slot for the next case; `manager` still refers to the object until
            // `done` is destroyed at the end of the pass.
            std::lock_guard lock(RECORDING_MANAGER.lock);
            done = std::move(RECORDING_MANAGER.manager);
        }
        done->stop_without_saving();
    }
}

TEST_F(StreamRebuild, WithoutMicrophoneSystemAudioKeepsRecording) {
    auto& manager = start(true);
    // No default microphone at all. The rebuild still counts as a success: it sets
    // waiting_for_device and leaves the microphone's side empty, instead of failing the recording.
    host->default_capture.reset();
    const auto events_before = host->events_snapshot().size();
    ASSERT_TRUE(rebuild_streams_in_blocking_job());
    EXPECT_TRUE(manager.state()->waiting_for_device);
    EXPECT_EQ(open_streams(), std::vector<std::string>{"Speakers"});
    // Only the microphone's stream ends; system audio goes on through the stream it had.
    const auto events = host->events_snapshot();
    EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(events_before), events.end()),
              (std::vector<std::string>{"pause Mic A", "drop Mic A"}));
    EXPECT_EQ(manager.state()->get_followed_device_names(), std::make_pair(OptName(), OptName("Speakers")));
}

// The default microphone becomes a device that cannot be opened. The follower tries it once,
// the recording goes on with the devices it had, and the pages hear of it once, however many
// checks follow.
TEST_F(StreamRebuild, FollowerTriesADefaultThatCannotOpenOnceAndSaysSoOnce) {
    auto& manager = start(true);
    auto events = std::make_shared<test::EventCapture>();
    bus.add_sink("main", events);
    dispatch::AppHandle app{bus};
    host->default_capture = "Mic C";
    std::atomic<int> checks{0};
    std::atomic<int> rebuilds{0};
    FollowerServices services = default_follower_services();
    // Checks and confirmation take milliseconds, but a timed retry is an hour away, so a second
    // rebuild during the test would mean the follower had forgotten the target it already tried.
    services.check_interval = std::chrono::milliseconds(2);
    services.confirm_after = std::chrono::milliseconds(4);
    services.retry_first = services.retry_max = std::chrono::hours(1);
    services.host = host;
    services.default_microphone = [&] {
        ++checks;
        return OptName("Mic C");
    };
    services.default_output = [] { return OptName("Speakers"); };
    services.rebuild = [&] {
        ++rebuilds;
        return rebuild_streams_in_blocking_job();
    };
    services.restart_level_monitoring = [](dispatch::AppHandle&, const RecordingState&) {};
    start_default_device_follower(app, manager.state(), true, true, services);
    // Many checks after the confirmation, each seeing the same broken default.
    for (int i = 0; i < 30000 && checks.load() < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The callbacks refer to locals of this test, so the follower has to be stopped before they go
    // out of scope; the counts are read after that.
    stop_default_device_follower();
    ASSERT_GE(checks.load(), 100);
    EXPECT_EQ(rebuilds.load(), 1);
    EXPECT_EQ(events->events_named("recording-error").size(), 1u);
    EXPECT_EQ(open_streams(), (std::vector<std::string>{"Mic A", "Speakers"}));
    EXPECT_EQ(manager.state()->get_followed_device_names(), std::make_pair(OptName("Mic A"), OptName("Speakers")));
}

// A rebuild whose new target cannot be opened fails, and the streams that were capturing
// go on without a pause: the new stream is opened before the one it replaces stops.
TEST_F(StreamRebuild, AFailedTargetLeavesTheWorkingStreamsCapturing) {
    // `followed` is what the state must report afterwards and `events` is what the host did during
    // the rebuild; an empty list means that no working stream was paused, dropped or replaced.
    struct Case {
        const char* name;
        const char* default_capture;
        const char* default_render;
        const char* build_error;
        std::vector<std::string> open;  // the streams alive afterwards, in the order they were opened
        std::pair<OptName, OptName> followed;
        std::vector<std::string> events;  // of the host, after the start
    };
    const Case cases[] = {
        {"microphone listed without a configuration", "Mic C", "Speakers", "", {"Mic A", "Speakers"},
         {"Mic A", "Speakers"}, {}},
        {"microphone refused by the host", "Mic B", "Speakers", "device busy", {"Mic A", "Speakers"},
         {"Mic A", "Speakers"}, {}},
        {"output device without a configuration", "Mic A", "Speakers X", "", {"Mic A", "Speakers"},
         {"Mic A", "Speakers"}, {}},
        // The microphone moves; the output that cannot be captured keeps its old stream.
        {"new microphone, output without a configuration", "Mic B", "Speakers X", "", {"Speakers", "Mic B"},
         {"Mic B", "Speakers"}, {"pause Mic A", "drop Mic A", "play Mic B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->default_capture = "Mic A";
        host->default_render = "Speakers";
        host->build_error.clear();
        auto& manager = start(true);
        std::vector<shared::AudioErrorKind> reported;
        manager.state()->set_error_callback([&](shared::AudioErrorKind k) { reported.push_back(k); });
        const auto first = host->streams.size() - 2;  // this case's two streams from the start
        const auto events_before = host->events_snapshot().size();
        host->default_capture = c.default_capture;
        host->default_render = c.default_render;
        // Set after the start, since it makes the host refuse new streams. Speakers is unchanged
        // and is not reopened, so it is not affected.
        host->build_error = c.build_error;

        // The last case fails too, although its microphone moved to Mic B: one side that cannot be
        // opened makes the whole result an error without undoing the other side.
        ASSERT_FALSE(rebuild_streams_in_blocking_job());
        std::vector<std::string> open;
        for (std::size_t i = first; i < host->streams.size(); ++i)
            if (!host->streams[i]->dropped) open.push_back(host->streams[i]->device_name);
        EXPECT_EQ(open, c.open);
        const auto all_events = host->events_snapshot();
        // In the last case the old microphone is paused and dropped before the new one plays, so
        // the two do not capture at the same time. The building of Mic B leaves no event.
        EXPECT_EQ(std::vector<std::string>(all_events.begin() + static_cast<std::ptrdiff_t>(events_before),
                                           all_events.end()),
                  c.events);
        EXPECT_EQ(manager.state()->get_followed_device_names(), c.followed);
        EXPECT_EQ(manager.state()->get_microphone_device()->name, *c.followed.first);
        EXPECT_EQ(manager.state()->get_system_audio_device()->name, *c.followed.second);
        // The follower tells the pages once per failed target; the recording itself goes on.
        EXPECT_TRUE(reported.empty());
        const auto metadata = manager.recording_saver().metadata();
        ASSERT_TRUE(metadata);
        // The metadata follows the stream that really captures: Mic A after a failed move, Mic B
        // after the one that worked.
        EXPECT_EQ(metadata->devices.microphone, c.followed.first);

        host->build_error.clear();
        std::unique_ptr<RecordingManager> done;
        {
            std::lock_guard lock(RECORDING_MANAGER.lock);
            done = std::move(RECORDING_MANAGER.manager);
        }
        done->stop_without_saving();
    }
}

}  // namespace
}  // namespace ql::recording
