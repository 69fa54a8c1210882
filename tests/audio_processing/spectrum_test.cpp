/*
 * Checks the band spectrum of a sample block and the reduction of a long block to a few points.
 * Generated tones go through compute_spectrum, and the loudest band is compared with a position
 * worked out independently here. Input without content must give all zeros.
 */
#include "audio_processing/spectrum.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "test_signals.h"

namespace ql::audio_processing {
namespace {

// Finds the expected band among 48 spaced evenly in log frequency from 60 Hz to the lower of 16
// kHz and half the rate. 1000 Hz falls at 24.2, band 24, at 48000 Hz, but at 27.6, band 27, at
// 16000 Hz. The cast truncates, so hz must be at least 60 and below the upper limit.
std::size_t band_of(double hz, std::uint32_t rate) {
    const double f_max = std::min(rate / 2.0, 16000.0);
    const double pos = (std::log(hz) - std::log(60.0)) / (std::log(f_max) - std::log(60.0)) * 48.0;
    return static_cast<std::size_t>(pos);
}

TEST(ComputeSpectrum, ToneLightsItsBand) {
    for (std::uint32_t rate : {48000u, 44100u, 16000u}) {
        SCOPED_TRACE(rate);
        const auto tone = testing::sine(1000.0, rate, 4096, 0.5);
        const auto bands = compute_spectrum(tone, rate);
        const auto loudest = std::max_element(bands.begin(), bands.end()) - bands.begin();
        EXPECT_EQ(static_cast<std::size_t>(loudest), band_of(1000.0, rate));
        EXPECT_GT(bands[loudest], 0.5f);
        for (float b : bands) EXPECT_TRUE(b >= 0.0f && b <= 1.0f);
    }
}

TEST(ComputeSpectrum, NothingToAnalyseGivesZeros) {
    const std::array<float, SPECTRUM_BANDS> zeros{};
    EXPECT_EQ(compute_spectrum({}, 48000), zeros);
    EXPECT_EQ(compute_spectrum(testing::sine(1000.0, 48000.0, 100), 0), zeros);
    EXPECT_EQ(compute_spectrum(std::vector<float>(2048, 0.0f), 48000), zeros);
}

// A short buffer sits at the end of the frame: only its own last 2048 samples count.
TEST(ComputeSpectrum, UsesTheNewestSamples) {
    auto signal = testing::sine(200.0, 48000.0, 6000, 0.5);
    const auto tail = testing::sine(4000.0, 48000.0, 2048, 0.5);
    // The tail replaces samples 3952 to 5999. Exact equality of the two spectra then shows that
    // the 200 Hz part before it leaves no trace.
    std::copy(tail.begin(), tail.end(), signal.end() - 2048);
    EXPECT_EQ(compute_spectrum(signal, 48000), compute_spectrum(tail, 48000));
    const std::vector<float> short_block(1000, 0.0f);
    EXPECT_EQ(compute_spectrum(short_block, 48000), (std::array<float, SPECTRUM_BANDS>{}));
}

TEST(DecimateSamples, MeansOfEvenRuns) {
    std::vector<float> ramp(14400);
    // 14400 / 300 makes runs of 48, and the integer division gives run k the value k, so its mean
    // is k as well.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i / 48);  // 48 equal values a run
    const auto points = decimate_samples(ramp, 300);
    ASSERT_EQ(points.size(), 300u);
    for (std::size_t i = 0; i < points.size(); ++i) EXPECT_FLOAT_EQ(points[i], float(i));
    EXPECT_EQ(decimate_samples(std::vector<float>{1.0f, 3.0f}, 1), std::vector<float>{2.0f});
}

}  // namespace
}  // namespace ql::audio_processing
