#include "audio_pipeline/mix_ring_buffer.h"

#include <cmath>

#include <gtest/gtest.h>

#include "common/log.h"

namespace ql::audio_pipeline {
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
    ring.push_samples(audio::DeviceType::System, std::vector<float>(28000, 0.2f));
    ring.push_samples(audio::DeviceType::Microphone, std::vector<float>(28800, 0.1f));
    EXPECT_FALSE(ring.mix_sources().has_value());  // no dropout in the loopback's audio
    ring.push_samples(audio::DeviceType::System, std::vector<float>(1000, 0.3f));
    auto pair = ring.mix_sources();
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->second[27999], 0.2f);
    EXPECT_EQ(pair->second[28799], 0.3f);
    EXPECT_EQ(ring.sys_len(), 200u);
    EXPECT_EQ(ring.mic_len(), 0u);
}

TEST(MixRingBuffer, ASilentOrMissingSourceIsPaddedWithZeros) {
    // Microphone only: without a system stream every window is the microphone's plus silence.
    MixRingBuffer ring(48000);
    ring.set_present(audio::DeviceType::System, false);
    ring.push_samples(audio::DeviceType::Microphone, std::vector<float>(28799, 0.1f));
    EXPECT_FALSE(ring.mix_sources().has_value());
    ring.push_samples(audio::DeviceType::Microphone, std::vector<float>(1, 0.1f));
    auto pair = ring.mix_sources();
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->second, std::vector<float>(28800, 0.0f));

    // A source that stopped contributes what it had, then zeros once it is a grace behind.
    MixRingBuffer stalled(48000);
    stalled.push_samples(audio::DeviceType::System, std::vector<float>(100, 0.5f));
    EXPECT_EQ(stalled.grace(audio::DeviceType::System), 28800u);  // small blocks: one window
    stalled.push_samples(audio::DeviceType::Microphone, std::vector<float>(57599, 0.1f));
    EXPECT_FALSE(stalled.mix_sources().has_value());  // padded up to 28799 only
    stalled.push_samples(audio::DeviceType::Microphone, std::vector<float>(1, 0.1f));
    pair = stalled.mix_sources();
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->second[99], 0.5f);
    EXPECT_EQ(pair->second[100], 0.0f);

    // A stream that has delivered nothing yet is waited for as long as any burst takes, but
    // no longer: the leading queue never overflows.
    MixRingBuffer late(48000);
    EXPECT_EQ(late.grace(audio::DeviceType::System), 172800u);
    ql::log::Capture capture;
    late.push_samples(audio::DeviceType::Microphone, std::vector<float>(230500, 0.1f));
    EXPECT_FALSE(capture.contains("overflow"));
    std::size_t windows = 0;
    while (auto w = late.mix_sources()) {
        EXPECT_EQ(w->second, std::vector<float>(28800, 0.0f));
        ++windows;
    }
    EXPECT_EQ(windows, 2u);  // (230500 - 172800) / 28800
    EXPECT_EQ(late.mic_len(), 230500u - 2u * 28800u);
}

// The fault this guards against: a microphone delivering 2 s bursts while the loopback runs
// in 20 ms blocks. Padding the microphone while it waited for its burst and then the loopback
// while the burst was worked off appended the two sides (a 46 s recording saved as 80 s of
// tone and silence in turns). Mixed on one time line, every sample holds both sides.
TEST(MixRingBuffer, BurstsAreMixedInTimeNotAppended) {
    struct Case {
        const char* name;
        std::size_t mic_block, sys_block;
        std::size_t pieces = 1;  // a burst handed over in this many pushes at once
    };
    const Case cases[] = {
        {"bursty microphone", 96000, 960},
        {"bursty microphone, burst read in pieces", 96000, 960, 6},
        {"bursty loopback", 960, 96000, 4},
        {"uneven small blocks", 441, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MixRingBuffer ring(48000);
        const std::size_t total = 46 * 48000;  // the real time that passes
        std::size_t mic_sent = 0, sys_sent = 0, mixed = 0, wrong = 0;
        auto cut = [&] {
            while (auto w = ring.mix_sources()) {
                for (float x : mix_window(w->first, w->second)) wrong += x != 0.75f;
                mixed += w->first.size();
            }
        };
        // Each source hands over a block once the time it holds has passed.
        for (std::size_t t = 1; t <= total; ++t) {
            if (t - mic_sent == c.mic_block) {
                for (std::size_t i = 0; i < c.pieces; ++i)
                    ring.push_samples(audio::DeviceType::Microphone, std::vector<float>(c.mic_block / c.pieces, 0.5f));
                mic_sent = t;
                cut();
            }
            if (t - sys_sent == c.sys_block) {
                for (std::size_t i = 0; i < c.pieces; ++i)
                    ring.push_samples(audio::DeviceType::System, std::vector<float>(c.sys_block / c.pieces, 0.25f));
                sys_sent = t;
                cut();
            }
        }
        while (auto w = ring.take_remaining()) mixed += w->first.size();
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(mixed, std::max(mic_sent, sys_sent));
        EXPECT_GE(mixed, total - std::max(c.mic_block, c.sys_block));
    }
}

TEST(MixRingBuffer, TheTailIsKeptAtTheEnd) {
    MixRingBuffer tail(48000);
    tail.push_samples(audio::DeviceType::Microphone, std::vector<float>(10000, 0.1f));
    tail.push_samples(audio::DeviceType::System, std::vector<float>(5000, 0.2f));
    auto last = tail.take_remaining();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->first.size(), 10000u);
    EXPECT_EQ(last->second.size(), 10000u);
    EXPECT_EQ(last->second[4999], 0.2f);
    EXPECT_EQ(last->second[5000], 0.0f);
    EXPECT_FALSE(tail.take_remaining().has_value());
}

}  // namespace
}  // namespace ql::audio_pipeline
