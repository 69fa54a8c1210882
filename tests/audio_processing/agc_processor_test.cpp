/*
 * Checks the gain control block by block: each call to process moves the stored gain and returns
 * the scaled, limited samples. Gain and smoothed level persist between calls, so tests seed them
 * directly and use a fresh processor where earlier state would interfere.
 */
#include "audio_processing/agc_processor.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "test_signals.h"

namespace ql::audio_processing {
namespace {

TEST(AgcProcessor, SilenceMovesGainTowardsOneWithTheRightCoefficient) {
    const std::vector<float> silence(480, 0.0f);
    AgcProcessor from_above;
    from_above.gain = 3.0f;
    from_above.process(silence);
    // The coefficient is the share of the old gain that is kept: 3.0 falls to about 1.304 in one
    // block, while below, 0.5 rises only to about 0.635.
    EXPECT_FLOAT_EQ(from_above.gain, (1.0f - 0.1518358f) * 1.0f + 3.0f * 0.1518358f);

    AgcProcessor from_below;
    from_below.gain = 0.5f;
    from_below.process(silence);
    EXPECT_FLOAT_EQ(from_below.gain, (1.0f - 0.7304027f) * 1.0f + 0.5f * 0.7304027f);
}

TEST(AgcProcessor, QuietVoiceIsDrivenTowardsMaxGainNotBeyond) {
    AgcProcessor agc;
    agc.smoothed_rms = 0.02f;  // target / 0.02 would be 6.0
    // An amplitude of 0.02 * sqrt(2) gives an RMS of 0.02, exact because 480 samples hold three
    // whole periods of 300 Hz.
    const auto block = testing::sine(300.0, 48000.0, 480, 0.02 * std::sqrt(2.0));
    float last = agc.gain;
    for (int i = 0; i < 200; ++i) {
        agc.process(block);
        EXPECT_GE(agc.gain, last - 1e-6f);
        last = agc.gain;
    }
    EXPECT_NEAR(agc.gain, 5.6f, 1e-3f);
    EXPECT_LE(agc.gain, 5.6f + 1e-5f);
}

TEST(AgcProcessor, OutputNeverExceedsLimitAndNanStays) {
    AgcProcessor agc;
    agc.gain = 5.0f;
    const auto out = agc.process(testing::sine(440.0, 48000.0, 480, 0.9));
    float peak = 0.0f;
    for (float y : out) peak = std::max(peak, std::fabs(y));
    EXPECT_FLOAT_EQ(peak, 0.98f);

    AgcProcessor other;
    std::vector<float> with_nan(480, 0.1f);
    with_nan[10] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(other.process(with_nan)[10]));
    EXPECT_TRUE(other.process({}).empty());
}

}  // namespace
}  // namespace ql::audio_processing
