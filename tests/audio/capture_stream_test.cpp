/*
 * Checks the path of captured audio from the host's streams to the recording: conversion of
 * samples to float, classification of stream errors, and the starting and stopping of the
 * microphone and system streams. The manager tests run on a fake host that takes pushed blocks and
 * raised errors, and a sink that records each call it receives. Host and sink are shared with the
 * manager and outlive it, so the tests can still read what happened while it was destroyed.
 */
#include "audio/capture/audio_stream_manager.h"
#include "audio/capture/sample_conversion.h"
#include "audio/capture/stream_error.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/log.h"
#include "support/fake_audio_host.h"

namespace ql::audio {
namespace {

using platform::audio::SampleFormat;
using platform::audio::StreamConfig;
using test::FakeAudioHost;

// Records what the streams hand to the recording.
class RecordingSink : public CaptureSink {
public:
    std::vector<std::vector<float>> blocks;
    std::vector<std::string> configured;  // "Mic 44100 1 Microphone"
    std::vector<shared::AudioErrorKind> errors;
    std::vector<DeviceType> failed;
    std::vector<std::string> devices_set;

    // The returned handler captures this, so the sink must outlive the streams that call it. It
    // copies the samples, because a span does not own them.
    CaptureBlockHandler configure_stream(std::shared_ptr<const AudioDevice> device, std::uint32_t rate,
                                         std::uint16_t channels, DeviceType type) override {
        configured.push_back(device->name + " " + std::to_string(rate) + " " + std::to_string(channels) + " " +
                             to_string(type));
        return [this](std::span<const float> s) { blocks.emplace_back(s.begin(), s.end()); };
    }
    void set_stream_device(DeviceType type, std::shared_ptr<const AudioDevice> d) override {
        devices_set.push_back(std::string(to_string(type)) + " " + d->name);
    }
    void mark_stream_failed(DeviceType type) override { failed.push_back(type); }
    void report_error(shared::AudioErrorKind kind) override { errors.push_back(kind); }
};

std::shared_ptr<const AudioDevice> dev(const char* name, AudioDeviceType t) {
    return std::make_shared<const AudioDevice>(AudioDevice{name, t});
}

TEST(SampleConversion, IntegerFormatsAndNonFiniteValues) {
    std::vector<float> out;
    // Samples are divided by the largest positive value without clamping, so the lowest one lands
    // just below -1: -32768 / 32767 is about -1.0000305. For 8 bits, -128 / 127 is about
    // -1.007874. Each call replaces the former contents of out.
    convert_to_f32(std::vector<std::int16_t>{-32768, 0, 32767}, out);
    EXPECT_FLOAT_EQ(out[0], -1.0000305f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], 1.0f);

    convert_to_f32(std::vector<std::int8_t>{-128, 127}, out);
    EXPECT_FLOAT_EQ(out[0], -1.007874f);
    EXPECT_EQ(out[1], 1.0f);

    // A float cannot hold 2147483647 and rounds it to 2147483648, so here both ends come out as
    // exactly -1 and 1.
    convert_to_f32(std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::min(),
                                            std::numeric_limits<std::int32_t>::max()},
                   out);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], 1.0f);

    const std::vector<float> clean{0.5f, -0.25f};
    auto same = sanitize_f32(clean, out);
    EXPECT_EQ(same.data(), clean.data());  // passed on without a copy

    const std::vector<float> dirty{0.5f, std::nanf(""), -std::numeric_limits<float>::infinity(), 0.1f};
    // NaN and infinity become silence, while the finite samples around them stay as they are.
    auto fixed = sanitize_f32(dirty, out);
    EXPECT_EQ(std::vector<float>(fixed.begin(), fixed.end()), (std::vector<float>{0.5f, 0.0f, 0.0f, 0.1f}));

    auto refused = check_capture_format(SampleFormat::U16);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Unsupported sample format: U16");
}

TEST(StreamError, Classification) {
    struct Case {
        const char* text;
        shared::AudioErrorKind kind;
        // Two rows give StreamFailed, and only the warning tells them apart: a text that is
        // recognised adds none, an unknown one is logged with its wording.
        const char* warning;  // expected extra warning, or nullptr
    };
    // Matching ignores case, and signs of a lost device are tested before permission problems, as
    // the row containing both shows.
    const Case cases[] = {
        {"The DEVICE NOT FOUND here", shared::AudioErrorKind::DeviceDisconnected, "🔌 Device disconnect detected for: Mic"},
        {"device removed; permission denied", shared::AudioErrorKind::DeviceDisconnected, "🔌 Device disconnect detected for: Mic"},
        {"Access denied by policy", shared::AudioErrorKind::PermissionDenied, nullptr},
        {"channel closed", shared::AudioErrorKind::ChannelClosed, nullptr},
        {"the stream has failed", shared::AudioErrorKind::StreamFailed, nullptr},
        {"something odd", shared::AudioErrorKind::StreamFailed, "Unknown audio error: something odd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Made anew for each row, so the count of warnings starts from zero.
        log::Capture logs;
        EXPECT_EQ(classify_stream_error(c.text, "Mic"), c.kind);
        std::size_t warnings = 0;
        for (const auto& l : logs.lines())
            if (l.level == log::Level::Warn) ++warnings;
        if (c.warning) {
            EXPECT_TRUE(logs.contains(c.warning));
            EXPECT_EQ(warnings, 1u);
        } else {
            EXPECT_EQ(warnings, 0u);
        }
    }
}

class StreamManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Order matters to the tests: the microphone is entry 0 and the speaker entry 1. They
        // differ in rate, channels and sample format, so mixed-up settings would show.
        host->devices_list = {FakeAudioHost::microphone("Mic", {1, 44100, SampleFormat::I16, std::nullopt}),
                              FakeAudioHost::speaker("Speakers", {2, 48000, SampleFormat::F32, std::nullopt})};
    }
    std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

TEST_F(StreamManagerTest, BothStreamsFeedTheSinkAndStopInOrder) {
    {
        // The inner scope destroys the manager before the last check, which looks at the events of
        // that shutdown.
        AudioStreamManager manager(sink, host);
        ASSERT_TRUE(manager.start_audio_streams(dev("Mic", AudioDeviceType::Input),
                                                dev("Speakers", AudioDeviceType::Output)).has_value());
        ASSERT_EQ(host->streams.size(), 2u);
        EXPECT_TRUE(host->streams[0]->playing);
        EXPECT_EQ(sink->configured, (std::vector<std::string>{"Mic 44100 1 Microphone", "Speakers 48000 2 System"}));
        EXPECT_EQ(sink->devices_set, (std::vector<std::string>{"Microphone Mic", "System Speakers"}));

        // Stream 0 is the microphone and delivers 16-bit samples, so its block passes through the
        // conversion. Stream 1 delivers floats, which arrive unchanged.
        host->push_block(0, std::vector<std::int16_t>{-32768, 0, 32767});
        host->push_block(1, std::vector<float>{0.25f, -0.25f});
        ASSERT_EQ(sink->blocks.size(), 2u);
        EXPECT_FLOAT_EQ(sink->blocks[0][0], -1.0000305f);
        EXPECT_EQ(sink->blocks[1], (std::vector<float>{0.25f, -0.25f}));

        // The wording has to be classified as a disconnect, and only the system stream may be
        // marked as failed.
        host->raise_error(1, "The requested device is no longer available (Entity killed)");
        EXPECT_EQ(sink->failed, std::vector<DeviceType>{DeviceType::System});
        EXPECT_EQ(sink->errors, std::vector<shared::AudioErrorKind>{shared::AudioErrorKind::DeviceDisconnected});
        // Drops the events recorded so far, so that the comparison after the scope sees the
        // shutdown alone.
        host->events.clear();
    }
    // Dropping the manager pauses and drops the microphone stream, then the system stream.
    EXPECT_EQ(host->events, (std::vector<std::string>{"pause Mic", "drop Mic", "pause Speakers", "drop Speakers"}));
}

TEST_F(StreamManagerTest, StartOutcomes) {
    struct Case {
        const char* name;
        const char* mic;
        const char* system;
        std::string build_error;
        const char* error;  // nullptr: success
        std::size_t live_streams;
    };
    // The two streams are not treated alike. A microphone failure ends the start and its own
    // message is returned, while a system failure is passed over and becomes an error only because
    // no stream is left, hence the general message.
    const Case cases[] = {
        {"microphone only", "Mic", nullptr, "", nullptr, 1},
        {"system only", nullptr, "Speakers", "", nullptr, 1},
        {"nothing requested", nullptr, nullptr, "", "No audio streams could be created", 0},
        {"system fails alone", nullptr, "Speakers", "boom", "No audio streams could be created", 0},
        {"microphone fails first", "Mic", "Speakers", "boom", "boom", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The host is shared by the rows, so its error and its list of streams are set again for
        // each.
        host->build_error = c.build_error;
        host->streams.clear();
        log::Capture logs;
        AudioStreamManager manager(sink, host);
        auto r = manager.start_audio_streams(c.mic ? dev(c.mic, AudioDeviceType::Input) : nullptr,
                                             c.system ? dev(c.system, AudioDeviceType::Output) : nullptr);
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message, c.error);
        } else {
            EXPECT_TRUE(r.has_value());
        }
        EXPECT_EQ(host->streams.size(), c.live_streams);
        if (!c.mic) {
            EXPECT_TRUE(logs.contains("ℹ️ No microphone device specified, skipping microphone stream"));
        }
        if (!c.system) {
            EXPECT_TRUE(logs.contains("ℹ️ No system device specified, skipping system audio stream"));
        }
    }
}

TEST_F(StreamManagerTest, UnusableConfigurationsAreRefused) {
    host->devices_list[0].default_input = StreamConfig{1, 44100, SampleFormat::U16, std::nullopt};
    AudioStreamManager manager(sink, host);
    auto r = manager.start_audio_streams(dev("Mic", AudioDeviceType::Input), nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Unsupported sample format: U16");

    // Forgets what the first attempt recorded, so the check at the end speaks for the attempt with
    // zero channels only. The host's streams are not cleared, so that check covers both attempts.
    sink->configured.clear();
    // Zero channels must be refused before the sink is configured or a stream is built.
    host->devices_list[0].default_input = StreamConfig{0, 44100, SampleFormat::I16, std::nullopt};
    auto zero = manager.start_audio_streams(dev("Mic", AudioDeviceType::Input), nullptr);
    ASSERT_FALSE(zero.has_value());
    EXPECT_TRUE(host->streams.empty());
    EXPECT_TRUE(sink->configured.empty());
}

TEST_F(StreamManagerTest, StopAllIsIdempotentAndSurvivesPauseFailure) {
    AudioStreamManager manager(sink, host);
    ASSERT_TRUE(manager.start_audio_streams(dev("Mic", AudioDeviceType::Input), nullptr).has_value());
    // A failing pause is logged but must not stop the drop or turn the result into an error.
    host->pause_error = "cannot pause";
    log::Capture logs;
    EXPECT_TRUE(manager.stop_all_streams().has_value());
    // The fake host keeps its entry for a stream after the drop, so the flag can still be read.
    EXPECT_TRUE(host->streams[0]->dropped);
    EXPECT_TRUE(logs.contains("Failed to pause stream before drop: cannot pause"));
    EXPECT_FALSE(manager.has_microphone_stream());
    // With no stream left, stopping again has nothing to do and still succeeds.
    EXPECT_TRUE(manager.stop_all_streams().has_value());
}

}  // namespace
}  // namespace ql::audio
