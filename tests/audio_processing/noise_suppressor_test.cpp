#include "audio_processing/noise_suppressor.h"

#include <gtest/gtest.h>

#include "test_signals.h"

namespace ql::audio_processing {
namespace {

TEST(NoiseSuppressor, RefusesRatesOtherThan48k) {
    auto s = init_rnnoise(44100);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message, "Noise suppression requires 48kHz sample rate, got 44100Hz");
}

TEST(NoiseSuppressor, EmitsWholeFramesAndKeepsTheRestPending) {
    auto s = init_rnnoise(48000);
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(denoise_frames(*s, {}).empty());
    const auto block = testing::white_noise(1000, 0.01f);
    EXPECT_EQ(denoise_frames(*s, block).size(), 960u);
    EXPECT_EQ(s->pending(), 40u);
    EXPECT_EQ(denoise_frames(*s, std::span(block).first(439)).size(), 0u);
    EXPECT_EQ(denoise_frames(*s, std::span(block).first(1)).size(), 480u);
    EXPECT_EQ(s->pending(), 0u);
}

// The suppressor must see the signal at its real level: steady noise is attenuated once the
// noise estimate has settled, while a sudden loud tone over it keeps most of its energy.
TEST(NoiseSuppressor, AttenuatesSteadyNoiseAndKeepsLoudBurst) {
    auto s = init_rnnoise(48000);
    ASSERT_TRUE(s.has_value());
    auto signal = testing::white_noise(48000 * 3, 0.05f);
    const std::size_t burst_at = 48000 * 2, burst_len = 9600;
    const auto tone = testing::sine(500.0, 48000.0, burst_len, 0.5);
    for (std::size_t i = 0; i < burst_len; ++i) signal[burst_at + i] += tone[i];
    const auto out = denoise_frames(*s, signal);
    ASSERT_EQ(out.size(), signal.size());
    const std::size_t settled = 48000;
    EXPECT_LT(testing::rms(out, settled, burst_at), 0.5 * testing::rms(signal, settled, burst_at));
    EXPECT_GT(testing::rms(out, burst_at, burst_at + burst_len), 0.5 * testing::rms(signal, burst_at, burst_at + burst_len));
}

}  // namespace
}  // namespace ql::audio_processing
