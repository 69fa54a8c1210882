/*
 * Checks the mixing of interleaved samples down to mono, and the RMS and peak of a single block.
 * The edge cases are empty input, incomplete frames, extra channels and NaN samples.
 */
#include "audio_processing/signal_level.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace ql::audio_processing {
namespace {

TEST(DownmixToMono, FramesAndChannelCounts) {
    struct Case {
        const char* name;
        std::vector<float> in;
        std::uint16_t channels;
        std::vector<float> out;
    };
    // The channel count sets the frame length, but only the first two samples are averaged: with
    // three channels (0.2 + 0.4) / 2 gives 0.3 and 9.0 is dropped. An incomplete last frame is
    // still divided by two, so 0.5 becomes 0.25.
    const Case cases[] = {
        {"mono comes back unchanged", {0.1f, -0.2f, 0.3f}, 1, {0.1f, -0.2f, 0.3f}},
        {"stereo is the mean of left and right", {0.2f, 0.4f, -1.0f, 1.0f}, 2, {0.3f, 0.0f}},
        {"channels beyond the second are ignored", {0.2f, 0.4f, 9.0f, 0.6f, 0.8f, -9.0f}, 3, {0.3f, 0.7f}},
        {"a trailing single stereo sample is halved", {0.2f, 0.4f, 0.5f}, 2, {0.3f, 0.25f}},
        {"empty stays empty", {}, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = downmix_to_mono(c.in, c.channels);
        ASSERT_EQ(out.size(), c.out.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.out[i]);
    }
}

TEST(BlockLevel, RmsAndPeakIgnoreNanForPeak) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(block_rms({}), 0.0f);
    EXPECT_EQ(block_peak({}), 0.0f);
    const std::vector<float> block{0.5f, -0.5f, 0.5f, -0.5f};
    EXPECT_FLOAT_EQ(block_rms(block), 0.5f);
    // The peak is a magnitude, so -0.7 counts as 0.7, and the NaN before it must neither become
    // the peak nor hide it.
    const std::vector<float> with_nan{0.1f, nan, -0.7f};
    EXPECT_FLOAT_EQ(block_peak(with_nan), 0.7f);
}

}  // namespace
}  // namespace ql::audio_processing
