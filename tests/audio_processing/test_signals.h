/*
 * Builds repeatable sine and noise buffers and measures the RMS of part of a buffer. The functions
 * are inline so that several test sources can include them.
 */
#pragma once
// Signals the processing tests feed through the stages.

#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace ql::audio_processing::testing {

inline std::vector<float> sine(double freq_hz, double rate, std::size_t n, double amplitude = 0.5) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq_hz * static_cast<double>(i) / rate));
    return out;
}

// The fixed default seed repeats the same noise on each run, so a failure can be reproduced.
inline std::vector<float> white_noise(std::size_t n, float amplitude, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(n);
    for (auto& x : out) x = dist(gen);
    return out;
}

inline double rms(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    // Clamping lets the default mean "to the end". The empty range must return before to - from,
    // which would otherwise wrap or divide by zero.
    to = std::min(to, v.size());
    if (to <= from) return 0.0;
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(to - from));
}

}  // namespace ql::audio_processing::testing
