// The processing chain behind a real capture stream on a private PulseAudio daemon, with the
// level monitor reporting it.
#include <algorithm>
#include <chrono>
#include <mutex>

#include <gtest/gtest.h>

#include "audio_processing/audio_processing_flags.h"
#include "audio/capture/audio_stream_manager.h"
#include "audio_processing/level_monitor.h"
#include "audio_processing/processing_chain.h"
#include "platform/audio/pulse_audio_host.h"
#include "support/event_capture.h"
#include "support/pulse_fixture.h"

namespace ql::audio_processing {
namespace {

using namespace std::chrono_literals;

// Stands in for the recording: always running and never muted, it only counts what the chain
// delivers. The mutex guards both counters, since chunks may arrive on another thread than the one
// that checks them.
class CountingState : public CaptureRecordingState {
public:
    bool is_recording() const override { return true; }
    bool is_microphone_muted() const override { return false; }
    std::optional<double> get_recording_duration() const override { return 0.0; }
    std::optional<double> get_active_recording_duration() const override { return 0.0; }
    Result<void> send_audio_chunk(audio::AudioChunk chunk) override {
        std::lock_guard lock(m);
        // A wrong rate is counted here and judged once at the end of the test.
        if (chunk.sample_rate != 48000) ++wrong_rate;
        samples += chunk.data.size();
        return {};
    }
    void report_error(shared::AudioErrorKind) override {}
    std::mutex m;
    std::size_t samples = 0, wrong_rate = 0;
};

// What the recording will do: run the chain for every captured block.
class ChainSink : public audio::CaptureSink {
public:
    explicit ChainSink(std::shared_ptr<CountingState> state) : state_(std::move(state)) {}
    audio::CaptureBlockHandler configure_stream(std::shared_ptr<const audio::AudioDevice> device, std::uint32_t rate,
                                         std::uint16_t channels, audio::DeviceType type) override {
        // Each configured stream gets its own processing context, which the returned handler
        // carries from block to block.
        auto context = configure_stream_processing(std::move(device), state_, rate, channels, type);
        return [context](std::span<const float> block) { process_captured_audio(*context, block); };
    }
    void set_stream_device(audio::DeviceType, std::shared_ptr<const audio::AudioDevice>) override {}
    void mark_stream_failed(audio::DeviceType) override {}
    void report_error(shared::AudioErrorKind) override {}

private:
    std::shared_ptr<CountingState> state_;
};

class CaptureLevels : public test::PulseTest {
protected:
    // Order matters: the monitor is told to stop before it is joined, and both happen before the
    // fixture goes, because the monitor's callback uses the bus held here. The processing flags
    // are global, so they are switched off again for later tests.
    void TearDown() override {
        stop_level_monitoring();
        join_level_monitor();
        (void)audio_processing::set_audio_processing_flags(false, false, false);
        test::PulseTest::TearDown();
    }
    std::shared_ptr<platform::audio::AudioHost> host = std::make_shared<platform::audio::PulseAudioHost>();
    runtime::EventBus bus;
    std::shared_ptr<test::EventCapture> events = std::make_shared<test::EventCapture>();
};

// Speech played into the microphone feed passes through the capture stream and the chain into the
// counting state, while the monitor sends its readings over the bus to the event capture. The test
// first waits for a reading that shows activity, then checks timing, payload layout and the
// delivered chunks.
TEST_F(CaptureLevels, AudioLevelsFollowTheMicrophoneEvery50Ms) {
    (void)audio_processing::set_audio_processing_flags(true, true, true);
    auto speech = pulse_->make_speech("The level meter follows the microphone while the meeting is recorded.");
    ASSERT_FALSE(speech.empty());
    auto state = std::make_shared<CountingState>();
    auto mic = std::make_shared<const audio::AudioDevice>(audio::AudioDevice{"Microphone_Test", audio::AudioDeviceType::Input});
    auto stream = audio::create_audio_stream(*host, mic, std::make_shared<ChainSink>(state), audio::DeviceType::Microphone);
    ASSERT_TRUE(stream.has_value()) << stream.error().message;

    bus.add_sink("main", events);
    start_level_monitoring(
        [this](std::string_view name, const nlohmann::ordered_json& payload) {
            bus.emit(name, payload);
            return true;
        },
        {"Microphone_Test", "Speakers_Test"});
    auto player = pulse_->play(speech, "micfeed");

    // Wait for a tick that saw the speech, then for a few more.
    bool heard = false;
    // n is the number of events to wait for, so each turn looks at one more. Early ticks may
    // precede the speech and read as inactive; at 50 ms a tick, 199 turns cover about 10 s. Entry
    // 0 is the microphone, named first in the device list above.
    for (std::size_t n = 1; n < 200 && !heard; ++n) {
        const auto text = events->wait_for("audio-levels", 5s, n);
        ASSERT_TRUE(text.has_value()) << "no audio-levels event #" << n;
        heard = nlohmann::ordered_json::parse(*text)["levels"][0]["is_active"].get<bool>();
    }
    ASSERT_TRUE(heard);
    // Ten events beyond those already seen guarantee at least ten gaps for the timing check below.
    const std::size_t seen = events->count("audio-levels");
    ASSERT_TRUE(events->wait_for("audio-levels", 5s, seen + 10).has_value());
    // Only the stream ends here; the monitor runs on until TearDown.
    audio::stop_stream(std::move(*stream));

    const auto all = events->events_named("audio-levels");
    std::vector<std::uint64_t> gaps;
    for (std::size_t i = 1; i < all.size(); ++i)
        gaps.push_back(all[i].json()["timestamp"].get<std::uint64_t>() - all[i - 1].json()["timestamp"].get<std::uint64_t>());
    std::sort(gaps.begin(), gaps.end());
    // The middle of the sorted gaps is the median, so a few late or bunched ticks on a busy
    // machine do not decide the result. The bound of 45 leaves 5 ms of slack under the nominal
    // tick.
    EXPECT_GE(gaps[gaps.size() / 2], 45u);  // one tick is 50 ms; never faster

    const auto last = all.back().json();
    ASSERT_EQ(last["levels"].size(), 2u);
    const auto& input = last["levels"][0];
    // The ordered JSON type keeps insertion order, so this comparison fixes the sequence of the
    // keys as well as their names.
    std::vector<std::string> keys;
    for (auto it = input.begin(); it != input.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"device_name", "device_type", "rms_level", "peak_level", "is_active",
                                              "spectrum", "samples"}));
    EXPECT_EQ(input["device_name"], "Microphone_Test");
    EXPECT_EQ(input["device_type"], "input");
    EXPECT_EQ(last["levels"][1]["device_type"], "output");
    EXPECT_EQ(input["spectrum"].size(), 48u);
    EXPECT_EQ(input["samples"].size(), 300u);  // 300 ms of a 44.1 kHz tap, decimated

    std::lock_guard lock(state->m);
    // Without this check the next one would also pass if no chunk had ever arrived.
    EXPECT_GT(state->samples, 0u);
    EXPECT_EQ(state->wrong_rate, 0u);
}

}  // namespace
}  // namespace ql::audio_processing
