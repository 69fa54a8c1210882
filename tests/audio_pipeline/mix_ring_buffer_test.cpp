#include "audio_pipeline/mix_ring_buffer.h"

#include <cmath>

#include <gtest/gtest.h>

#include "common/log.h"

namespace ql::audio {
namespace {

TEST(MixWindow, SumsAndClipsToUnitRange) {
    struct Case {
        float mic, sys, mixed;
    };
    const Case cases[] = {
        {0.7f, 0.6f, 1.0f}, {-0.9f, -0.9f, -1.0f}, {0.5f, 0.5f, 1.0f}, {0.25f, -0.5f, -0.25f}, {1.0f, 0.0f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mic);
        EXPECT_EQ(mix_window({c.mic}, {c.sys})[0], c.mixed);
    }
    EXPECT_TRUE(std::isnan(mix_window({std::nanf("")}, {0.1f})[0]));
}

TEST(MixRingBuffer, WindowsAtFortyEightKilohertz) {
    MixRingBuffer ring(48000);
    EXPECT_EQ(ring.window(), 28800u);
    EXPECT_EQ(ring.limit(), 230400u);
    EXPECT_EQ(MixRingBuffer(44100).window(), 26460u);
}

TEST(MixRingBuffer, ASourceThatIsStillDeliveringIsWaitedFor) {
    MixRingBuffer ring(48000);
    ring.push_samples(DeviceType::System, std::vector<float>(28000, 0.2f));
    ring.push_samples(DeviceType::Microphone, std::vector<float>(28800, 0.1f));
    EXPECT_FALSE(ring.mix_sources().has_value());  // no dropout in the loopback's audio
    ring.push_samples(DeviceType::System, std::vector<float>(1000, 0.3f));
    auto pair = ring.mix_sources();
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->second[27999], 0.2f);
    EXPECT_EQ(pair->second[28799], 0.3f);
    EXPECT_EQ(ring.sys_len(), 200u);
    EXPECT_EQ(ring.mic_len(), 0u);
}

TEST(MixRingBuffer, ASilentOrMissingSourceIsPaddedWithZeros) {
    // Microphone only: the system source never delivers, so after a window it counts as absent.
    MixRingBuffer ring(48000);
    ring.push_samples(DeviceType::Microphone, std::vector<float>(28800, 0.1f));
    EXPECT_FALSE(ring.mix_sources().has_value());
    ring.push_samples(DeviceType::Microphone, std::vector<float>(480, 0.1f));
    auto pair = ring.mix_sources();
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->second, std::vector<float>(28800, 0.0f));

    // A source that stopped for more than a window contributes what it had, then zeros.
    MixRingBuffer stalled(48000);
    stalled.push_samples(DeviceType::System, std::vector<float>(100, 0.5f));
    stalled.push_samples(DeviceType::Microphone, std::vector<float>(28801, 0.1f));
    pair = stalled.mix_sources();
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->second[99], 0.5f);
    EXPECT_EQ(pair->second[100], 0.0f);

    // A leading source two windows ahead is not held back any longer.
    MixRingBuffer ahead(48000);
    ahead.push_samples(DeviceType::System, std::vector<float>(10, 0.5f));
    ahead.push_samples(DeviceType::Microphone, std::vector<float>(28000, 0.1f));
    ahead.push_samples(DeviceType::System, std::vector<float>(10, 0.5f));
    ahead.push_samples(DeviceType::Microphone, std::vector<float>(29600, 0.1f));
    ahead.push_samples(DeviceType::System, std::vector<float>(10, 0.5f));
    EXPECT_TRUE(ahead.mix_sources().has_value());
}

TEST(MixRingBuffer, OverflowDropsTheOldestAndTheTailIsKeptAtTheEnd) {
    MixRingBuffer ring(48000);
    ql::log::Capture capture;
    std::vector<float> ramp(230500);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 1e6f;
    ring.push_samples(DeviceType::Microphone, ramp);
    EXPECT_EQ(ring.mic_len(), 230400u);
    EXPECT_TRUE(capture.contains("⚠️ Microphone buffer overflow: 230500 > 230400 samples, dropping oldest 100 samples"));
    ring.push_samples(DeviceType::System, std::vector<float>(230401, 0.0f));
    EXPECT_TRUE(capture.contains("🔴 SYSTEM AUDIO BUFFER OVERFLOW: 230401 > 230400 samples, dropping 1 samples - THIS CAUSES DISTORTION!"));

    MixRingBuffer tail(48000);
    tail.push_samples(DeviceType::Microphone, std::vector<float>(10000, 0.1f));
    tail.push_samples(DeviceType::System, std::vector<float>(5000, 0.2f));
    auto last = tail.take_remaining();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->first.size(), 10000u);
    EXPECT_EQ(last->second.size(), 10000u);
    EXPECT_EQ(last->second[4999], 0.2f);
    EXPECT_EQ(last->second[5000], 0.0f);
    EXPECT_FALSE(tail.take_remaining().has_value());
}

}  // namespace
}  // namespace ql::audio
