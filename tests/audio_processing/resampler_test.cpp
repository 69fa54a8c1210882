/*
 * Pins how the resampler chooses its filter from the rate ratio, what it logs, how long its output
 * is and how cleanly it converts. Most cases drive resample_sinc directly, while the last one
 * checks that resample_audio reports unusable rates as errors. Quality is judged by passing
 * generated tones through and comparing power in decibels.
 */
#include "audio_processing/resampler.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "common/log.h"
#include "test_signals.h"

namespace ql::audio_processing {
namespace {

TEST(ResampleStrategy, ChosenFromTheRatio) {
    struct Case {
        std::uint32_t from, to;
        int sinc_len;
        Interpolation interpolation;
        const char* description;
    };
    // The ratio is target over source. The outer classes include their limits here: 24000 to 48000
    // gives 2.0 and is still high-quality upsampling, and 96000 to 48000 gives 0.5 and is still
    // anti-aliased. Between them lie 1.5 (moderate), about 1.09 (small) and about 0.92 (moderate
    // downsampling).
    const Case cases[] = {
        {48000, 16000, 512, Interpolation::Cubic, "Anti-aliased downsampling (sinc_len=512, Cubic)"},
        {16000, 48000, 512, Interpolation::Cubic, "High-quality upsampling (sinc_len=512, Cubic interpolation)"},
        {24000, 48000, 512, Interpolation::Cubic, "High-quality upsampling (sinc_len=512, Cubic interpolation)"},
        {32000, 48000, 384, Interpolation::Cubic, "Moderate upsampling (sinc_len=384, Cubic)"},
        {44100, 48000, 256, Interpolation::Linear, "Small upsampling (sinc_len=256, Linear)"},
        {48000, 44100, 384, Interpolation::Linear, "Moderate downsampling (sinc_len=384, Linear)"},
        {96000, 48000, 512, Interpolation::Cubic, "Anti-aliased downsampling (sinc_len=512, Cubic)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const auto s = strategy_for_ratio(double(c.to) / double(c.from));
        EXPECT_EQ(s.sinc_len, c.sinc_len);
        EXPECT_EQ(s.interpolation, c.interpolation);
        EXPECT_STREQ(s.description, c.description);
    }
}

TEST(ResampleSinc, LogsTheStrategyLineOnlyWhenConverting) {
    // The level is shared state, so it is raised before the capture and set to Info again at the
    // end for the tests that follow.
    ql::log::set_max_level(ql::log::LevelFilter::Debug);
    ql::log::Capture capture;
    const std::vector<float> some(480, 0.1f);
    EXPECT_TRUE(resample_sinc({}, 48000, 16000)->empty());
    EXPECT_EQ(*resample_sinc(some, 48000, 48000), some);
    EXPECT_TRUE(capture.lines().empty());
    ASSERT_TRUE(resample_sinc(some, 48000, 16000).has_value());
    EXPECT_TRUE(capture.contains("Anti-aliased downsampling: 48000Hz → 16000Hz (ratio: 0.33x)"));
    // 480 * 16000 / 48000 is exactly 160, so the logged count can be compared as text.
    EXPECT_TRUE(capture.contains("Resampling complete: 480 samples → 160 samples"));
    ql::log::set_max_level(ql::log::LevelFilter::Info);
}

// The end of the input is flushed through the filter: nothing is lost at the tail.
TEST(ResampleSinc, FlushedLengthFollowsTheRatio) {
    struct Case {
        std::size_t n;
        std::uint32_t from, to;
    };
    const Case cases[] = {{100, 16000, 48000}, {48000, 48000, 16000}, {44100, 44100, 48000},
                          {1000, 48000, 44100}, {7, 16000, 48000},     {12345, 22050, 16000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.n << " @ " << c.from << " -> " << c.to);
        const auto out = resample_sinc(testing::white_noise(c.n, 0.3f), c.from, c.to);
        ASSERT_TRUE(out.has_value());
        const double expected = double(c.n) * c.to / c.from;
        // The ideal length need not be whole: 1000 samples from 48000 to 44100 Hz give 918.75, and
        // 12345 from 22050 to 16000 Hz about 8957.8. One sample of tolerance covers the rounding
        // but not a lost filter tail.
        EXPECT_NEAR(double(out->size()), expected, 1.0);
    }
}

TEST(ResampleSinc, KeepsInBandToneAndRejectsAliases) {
    const std::size_t n = 48000;
    // 1 kHz survives 48 -> 16 kHz: compare with the ideal tone at the new rate.
    const auto in_band = resample_sinc(testing::sine(1000.0, 48000.0, n), 48000, 16000);
    ASSERT_TRUE(in_band.has_value());
    const auto ideal = testing::sine(1000.0, 16000.0, in_band->size());
    double signal = 0, error = 0;
    // The first and last 1000 samples are left out because the filter reaches past the signal
    // there. Adding to i instead of subtracting from size() keeps the unsigned bound from wrapping
    // on a short output.
    for (std::size_t i = 1000; i + 1000 < in_band->size(); ++i) {
        signal += double(ideal[i]) * ideal[i];
        const double e = double((*in_band)[i]) - ideal[i];
        error += e * e;
    }
    // 60 dB means the error holds at most a millionth of the signal's power. The ideal tone starts
    // at phase zero, so a delay left in by the filter would count as error too.
    EXPECT_GE(10.0 * std::log10(signal / error), 60.0);

    // 10 kHz lies above the new Nyquist frequency and must not fold back into the band.
    const auto alias = resample_sinc(testing::sine(10000.0, 48000.0, n), 48000, 16000);
    ASSERT_TRUE(alias.has_value());
    // 0.5 / sqrt(2), about 0.354, is the RMS of the input sine. Without filtering, 10 kHz would
    // fold to 6 kHz at the new rate; -60 dB allows a remainder of about 0.00035.
    const double attenuation = 20.0 * std::log10(testing::rms(*alias, 1000, alias->size() - 1000) / (0.5 / std::sqrt(2.0)));
    EXPECT_LE(attenuation, -60.0);
}

TEST(ResampleAudio, BadRatesAreErrorsNotUnconvertedAudio) {
    const std::vector<float> some(100, 0.1f);
    // A zero source rate would divide by zero and a zero target rate would give a ratio of zero,
    // so each side is tried alone.
    for (auto [from, to] : {std::pair{0u, 16000u}, std::pair{48000u, 0u}}) {
        auto out = resample_audio(some, from, to);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(out.error().kind, ErrorKind::InvalidInput);
    }
    EXPECT_EQ(resample_audio(some, 16000, 48000)->size(), 300u);
}

}  // namespace
}  // namespace ql::audio_processing
