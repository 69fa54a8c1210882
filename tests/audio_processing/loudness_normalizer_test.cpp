/*
 * Runs blocks through a normalizer that combines a loudness meter, a gain derived from it and a
 * limiter with a look-ahead delay. Meter, gain and delay line persist in the object, so each test
 * creates its own.
 */
#include "audio_processing/loudness_normalizer.h"

#include <cmath>

#include <gtest/gtest.h>

#include "test_signals.h"

namespace ql::audio_processing {
namespace {

TEST(LoudnessNormalizer, DelayLineStartsSilentAndGainWaitsForTheMeter) {
    auto n = LoudnessNormalizer::create(1, 48000);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->delay(), 480u);
    const auto tone = testing::sine(1000.0, 48000.0, 4800, 0.1);
    const auto out = apply_loudness_normalization(*n, tone);
    ASSERT_EQ(out.size(), tone.size());
    // The delay is 480 samples, or 10 ms, but an output is read after its input is written, so
    // input 0 appears at output 479.
    for (std::size_t i = 0; i < 479; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    // 100 ms is too short for a gated integrated loudness.
    EXPECT_EQ(n->gain(), 1.0f);
    for (std::size_t i = 479; i < out.size(); ++i) ASSERT_EQ(out[i], tone[i - 479]) << i;
    EXPECT_TRUE(apply_loudness_normalization(*n, {}).empty());
}

TEST(LoudnessNormalizer, PeaksAreLimitedToTheCeiling) {
    auto n = LoudnessNormalizer::create(1, 48000);
    ASSERT_TRUE(n.has_value());
    std::vector<float> block(1000, 0.0f);
    block[0] = 0.95f;
    block[1] = -0.95f;
    const auto out = apply_loudness_normalization(*n, block);
    // Both peaks exceed the ceiling of 0.8912509, which is -1 dB of full scale, and keep their
    // signs when limited.
    EXPECT_FLOAT_EQ(out[479], 0.8912509f);
    EXPECT_FLOAT_EQ(out[480], -0.8912509f);
}

TEST(LoudnessNormalizer, QuietSpeechLevelIsRaisedTowardsTarget) {
    auto n = LoudnessNormalizer::create(1, 48000);
    ASSERT_TRUE(n.has_value());
    // A 1 kHz sine of amplitude 0.01 reads about -43 LUFS: about 20 dB below the target.
    const auto quiet = testing::sine(1000.0, 48000.0, 48000 * 3, 0.01);
    apply_loudness_normalization(*n, quiet);
    // A gain of 20 dB is a factor of 10, and the tolerance accepts roughly 8.9 to 11.2.
    EXPECT_NEAR(20.0f * std::log10(n->gain()), 20.0f, 1.0f);
}

}  // namespace
}  // namespace ql::audio_processing
