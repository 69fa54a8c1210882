/*
 * Checks an 80 Hz high-pass filter at 48 kHz: its coefficient to the last bit, its effect on a
 * constant and on a 1 kHz tone, and that its state lives in the object, so successive process
 * calls continue one stream.
 */
#include "audio_processing/high_pass_filter.h"

#include <gtest/gtest.h>

#include "test_signals.h"

namespace ql::audio_processing {
namespace {

TEST(HighPassFilter, AlphaIsThe32BitEvaluation) {
    HighPassFilter f(48000.0f, 80.0f);
    EXPECT_EQ(f.alpha(), 0.9896366f);
    // Floats just below 1 are about 6e-8 apart, so this literal is a different value and the pair
    // pins the exact result.
    EXPECT_NE(f.alpha(), 0.98963654f);
}

TEST(HighPassFilter, RemovesDcAndKeepsSpeechBand) {
    HighPassFilter f(48000.0f, 80.0f);
    std::vector<float> dc(48000, 0.5f);
    const auto out = f.process(dc);
    EXPECT_LT(std::fabs(out.back()), 1e-4f);

    HighPassFilter g(48000.0f, 80.0f);
    const auto tone = testing::sine(1000.0, 48000.0, 48000);
    const auto passed = g.process(tone);
    // Measuring from sample 4800 leaves the first 100 ms, where the filter settles, out of both
    // levels.
    EXPECT_NEAR(testing::rms(passed, 4800), testing::rms(tone, 4800), 0.01);
}

TEST(HighPassFilter, StateCarriesAcrossBlocks) {
    const auto signal = testing::white_noise(1000, 0.5f);
    HighPassFilter whole(48000.0f, 80.0f), split(48000.0f, 80.0f);
    const auto expected = whole.process(signal);
    auto first = split.process(std::span(signal).first(333));
    const auto second = split.process(std::span(signal).subspan(333));
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(first, expected);
}

}  // namespace
}  // namespace ql::audio_processing
