#include "audio_processing/persistent_resampler.h"

#include <gtest/gtest.h>

#include "audio_processing/resampler.h"
#include "test_signals.h"

namespace ql::audio_processing {
namespace {

// Blocks of 441 frames at 44.1 kHz join without a seam: the stream's output matches the
// one-shot conversion of the whole signal sample for sample.
TEST(PersistentResampler, ContinuousAcrossBlockEdges) {
    const auto signal = testing::sine(997.0, 44100.0, 44100 * 2, 0.6);
    auto stream = PersistentResampler::create(48000.0 / 44100.0);
    ASSERT_TRUE(stream.has_value());
    std::vector<float> streamed;
    for (std::size_t at = 0; at < signal.size(); at += 441) {
        const auto got = stream->process_buffered(std::span(signal).subspan(at, 441));
        ASSERT_TRUE(got.ok) << got.error;
        streamed.insert(streamed.end(), got.samples.begin(), got.samples.end());
        EXPECT_LT(stream->buffered(), PERSISTENT_BLOCK_FRAMES);
    }
    const auto whole = resample_sinc(signal, 44100, 48000);
    ASSERT_TRUE(whole.has_value());
    // Everything but the filter look-ahead and the waiting remainder has come out.
    ASSERT_GT(streamed.size(), whole->size() - 2048);
    ASSERT_LE(streamed.size(), whole->size());
    float worst = 0.0f;
    for (std::size_t i = 0; i < streamed.size(); ++i) worst = std::max(worst, std::fabs(streamed[i] - (*whole)[i]));
    EXPECT_LT(worst, 1e-4f);
}

TEST(PersistentResampler, SmallBlocksWaitForAFullBlock) {
    auto stream = PersistentResampler::create(48000.0 / 44100.0);
    ASSERT_TRUE(stream.has_value());
    const auto block = testing::white_noise(320, 0.2f);
    const auto first = stream->process_buffered(block);
    EXPECT_TRUE(first.ok);
    EXPECT_TRUE(first.samples.empty());
    EXPECT_EQ(stream->buffered(), 320u);
    stream->process_buffered(block);
    EXPECT_EQ(stream->buffered(), 128u);
    EXPECT_FALSE(PersistentResampler::create(0.0).has_value());
}

}  // namespace
}  // namespace ql::audio_processing
