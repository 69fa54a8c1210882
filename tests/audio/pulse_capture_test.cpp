// Capture against a private PulseAudio daemon.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "audio/capture/audio_stream_manager.h"
#include "audio/devices/device_discovery.h"
#include "audio/playback/playback_feed.h"
#include "common/log.h"
#include "platform/audio/pulse_audio_host.h"
#include "support/pulse_fixture.h"

namespace ql::audio {
namespace {

using namespace std::chrono_literals;
using platform::audio::SampleFormat;

// Collects what a capture stream delivers, from its capture thread.
class CollectingSink : public CaptureSink {
public:
    // Notes the rate and channel count, then hands back the handler that does the measuring. The
    // handler keeps a raw pointer to this sink, so the sink has to outlive the stream that calls
    // it.
    CaptureBlockHandler configure_stream(std::shared_ptr<const AudioDevice>, std::uint32_t rate,
                                         std::uint16_t channels, DeviceType) override {
        std::lock_guard lock(mutex_);
        rate_ = rate;
        channels_ = channels;
        return [this](std::span<const float> s) {
            std::lock_guard lock(mutex_);
            ++blocks_;
            for (float v : s) {
                sum_squares_ += static_cast<double>(v) * v;
                if (std::fabs(v) > 1e-4f) ++nonzero_;
            }
            samples_ += s.size();
            // RMS of the loudest 100 ms window seen so far.
            window_sq_ += [&] { double a = 0; for (float v : s) a += double(v) * v; return a; }();
            window_n_ += s.size();
            // The window closes at the first block boundary past the limit, so it can run a little
            // over 100 ms. At 44100 Hz mono the limit is 4410 samples, at 48000 Hz stereo 9600.
            // Windows don't overlap, and a sound shorter than one window is averaged with the
            // quiet around it.
            if (window_n_ >= rate_ / 10 * channels_) {
                best_rms_ = std::max(best_rms_, std::sqrt(window_sq_ / double(window_n_)));
                window_sq_ = 0;
                window_n_ = 0;
            }
            cv_.notify_all();
        };
    }
    void set_stream_device(DeviceType, std::shared_ptr<const AudioDevice>) override {}
    void mark_stream_failed(DeviceType) override {}
    void report_error(shared::AudioErrorKind kind) override {
        std::lock_guard lock(mutex_);
        errors_.push_back(kind);
        cv_.notify_all();
    }

    template <class Pred>
    bool wait_for(std::chrono::milliseconds timeout, Pred pred) {
        // The predicate runs with mutex_ held, so it reads the fields directly; locking again
        // inside it would deadlock, as std::mutex isn't recursive.
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return pred(*this); });
    }

    // Held by the block handler, report_error and wait_for whenever they touch the fields below.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint32_t rate_ = 0;
    std::uint16_t channels_ = 0;
    std::size_t blocks_ = 0, samples_ = 0, nonzero_ = 0, window_n_ = 0;
    double sum_squares_ = 0, window_sq_ = 0, best_rms_ = 0;
    std::vector<shared::AudioErrorKind> errors_;
};

class PulseCaptureTest : public test::PulseTest {
protected:
    std::shared_ptr<platform::audio::AudioHost> host = std::make_shared<platform::audio::PulseAudioHost>();
};

TEST_F(PulseCaptureTest, DevicesOfTheTestDaemon) {
    auto devices = discover_devices(*host);
    auto has = [&](const char* name, AudioDeviceType t) {
        // A count of exactly 1 also fails when a device is listed twice.
        return std::count(devices.begin(), devices.end(), AudioDevice{name, t}) == 1;
    };
    EXPECT_TRUE(has("Speakers_Test", AudioDeviceType::Output));
    EXPECT_TRUE(has("Microphone_Test", AudioDeviceType::Input));
    for (const auto& d : devices) {
        // Leaving off the first letter matches both "Monitor" and "monitor".
        EXPECT_EQ(d.name.find("onitor"), std::string::npos) << d.name;  // no monitor as a microphone
    }
    auto mic = default_input_device_name(*host);
    ASSERT_TRUE(mic.has_value());
    EXPECT_EQ(mic->name, "Microphone_Test");

    auto found = find_windows_device(*host, AudioDevice{"Speakers_Test", AudioDeviceType::Output});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->config.format, SampleFormat::F32);
    EXPECT_EQ(found->config.sample_rate, 48000u);
    EXPECT_EQ(found->config.channels, 2);
}

TEST_F(PulseCaptureTest, MicrophoneHearsSpeechPlayedIntoItsFeed) {
    auto speech = pulse_->make_speech("Testing the microphone capture of the meeting recorder.");
    ASSERT_FALSE(speech.empty());
    auto sink = std::make_shared<CollectingSink>();
    auto mic = std::make_shared<const AudioDevice>(AudioDevice{"Microphone_Test", AudioDeviceType::Input});
    auto found = find_windows_device(*host, *mic);
    ASSERT_TRUE(found.has_value());
    // The microphone delivers 16-bit integers while the sink's handler takes floats, so this test
    // also covers the conversion between them.
    EXPECT_EQ(found->config.format, SampleFormat::I16);

    auto stream = create_audio_stream(*host, mic, sink, DeviceType::Microphone);
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    // These hold only if configure_stream has already run by the time create_audio_stream returns.
    EXPECT_EQ(sink->rate_, 44100u);
    EXPECT_EQ(sink->channels_, 1);
    auto player = pulse_->play(speech, "micfeed");
    // One window above 0.01 is enough, so pauses in the speech and silence before it don't matter.
    EXPECT_TRUE(sink->wait_for(10s, [](CollectingSink& s) { return s.best_rms_ > 0.01; }))
        << "loudest RMS " << sink->best_rms_ << " over " << sink->samples_ << " samples";
    stop_stream(std::move(*stream));
}

TEST_F(PulseCaptureTest, LoopbackOfAnOutputHearsWhatItPlays) {
    auto speech = pulse_->make_speech("System audio reaches the loopback stream.", 48000);
    auto sink = std::make_shared<CollectingSink>();
    auto out = std::make_shared<const AudioDevice>(AudioDevice{"Speakers_Test", AudioDeviceType::Output});
    // An output device opened as DeviceType::System is recorded from, not played to: the sink
    // receives what the speakers are given.
    auto stream = create_audio_stream(*host, out, sink, DeviceType::System);
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    EXPECT_EQ(sink->channels_, 2);
    auto player = pulse_->play(speech, "Speakers_Test");
    EXPECT_TRUE(sink->wait_for(10s, [](CollectingSink& s) { return s.best_rms_ > 0.01; }));
    stop_stream(std::move(*stream));
}

TEST_F(PulseCaptureTest, PlaybackStreamIsHeardOnTheLoopback) {
    auto render = platform::audio::render_devices(*host);
    ASSERT_TRUE(render.has_value());
    auto speakers = std::find_if(render->begin(), render->end(), [](auto& d) { return d.name == "Speakers_Test"; });
    ASSERT_NE(speakers, render->end());

    // Three seconds of a mono tone. The feed below is told 2 channels, so the fill writes each
    // sample to both.
    std::vector<float> tone(48000 * 3);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * float(i) / 48000.0f);
    // The callback gets a copy of the feed, but the copy shares the same atomics, so feed.position
    // still shows the callback's progress at the end of the test.
    PlaybackFeed feed{std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<std::uint64_t>>(0),
                      std::make_shared<const std::vector<float>>(std::move(tone)), 2};
    auto out = host->build_output_stream(*speakers, {2, 48000, SampleFormat::F32, std::nullopt},
                                         [feed](std::span<float> buf) { fill_playback_buffer(feed, buf); },
                                         &log_playback_stream_error);
    ASSERT_TRUE(out.has_value()) << out.error().message;

    auto sink = std::make_shared<CollectingSink>();
    // The loopback is opened before play() is called, so the three seconds of tone can't run out
    // before anything listens.
    auto loop = create_audio_stream(*host, std::make_shared<const AudioDevice>(AudioDevice{"Speakers_Test", AudioDeviceType::Output}),
                                    sink, DeviceType::System);
    ASSERT_TRUE(loop.has_value()) << loop.error().message;
    ASSERT_TRUE((*out)->play().has_value());
    // A 0.3 sine has an RMS of about 0.21.
    EXPECT_TRUE(sink->wait_for(10s, [](CollectingSink& s) { return s.best_rms_ > 0.15; })) << sink->best_rms_;
    EXPECT_GT(feed.position->load(), 0u);
    // Lets go of the output stream while the loopback still runs; the loopback is stopped last.
    out->reset();
    stop_stream(std::move(*loop));
}

TEST_F(PulseCaptureTest, VanishedDeviceReachesTheErrorCallback) {
    auto sink = std::make_shared<CollectingSink>();
    AudioStreamManager manager(sink, host);
    ASSERT_TRUE(manager.start_audio_streams(
        std::make_shared<const AudioDevice>(AudioDevice{"Microphone_Test", AudioDeviceType::Input}), nullptr).has_value());
    // Waits for a first block, so that the device disappears from under a running stream and not
    // while one is being opened.
    ASSERT_TRUE(sink->wait_for(5s, [](CollectingSink& s) { return s.blocks_ > 0; }));
    log::Capture logs;
    // Removes the microphone's source from the daemon. The log capture is already in place,
    // because the message can come from another thread at any moment after this.
    ASSERT_EQ(pulse_->pactl({"unload-module", "module-remap-source"}), 0);
    ASSERT_TRUE(sink->wait_for(5s, [](CollectingSink& s) { return !s.errors_.empty(); }));
    EXPECT_EQ(sink->errors_.front(), shared::AudioErrorKind::DeviceDisconnected);
    EXPECT_TRUE(logs.contains("Audio stream error for Microphone_Test: The requested device is no longer available"));
    // Stopping has to succeed even though the stream's device is already gone.
    EXPECT_TRUE(manager.stop_all_streams().has_value());
}

}  // namespace
}  // namespace ql::audio
