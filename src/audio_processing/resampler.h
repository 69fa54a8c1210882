#pragma once
// One-shot band-limited sample-rate conversion of a whole mono buffer, and the conversion
// strategy chosen from the ratio.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace ql::audio_processing {

enum class Interpolation { Linear, Cubic };

enum class StrategyKind {
    HighQualityUpsampling,    // ratio >= 2.0
    ModerateUpsampling,       // 1.5 <= ratio < 2.0
    SmallUpsampling,          // 1.0 < ratio < 1.5
    AntiAliasedDownsampling,  // ratio <= 0.5
    ModerateDownsampling,     // 0.5 < ratio <= 1.0
};

struct ResampleStrategy {
    StrategyKind kind;
    int sinc_len;
    Interpolation interpolation;
    // The text the capture log prints, e.g. "Small upsampling (sinc_len=256, Linear)".
    const char* description;
};

// ratio = to_rate / from_rate.
ResampleStrategy strategy_for_ratio(double ratio);

// Converter quality settings shared by one-shot and persistent conversion: the passband ends
// at 0.95 of the lower rate's Nyquist frequency.
inline constexpr double PASSBAND_END = 0.95;

// Converts the whole buffer, flushing its end through the filter, so the result holds
// round(n * to_rate / from_rate) samples (within one). Empty input gives empty output and equal
// rates a copy, without a log line. A rate of 0 is an error.
Result<std::vector<float>> resample_sinc(std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate);

// resample_sinc, logging a failure at debug level ("Resampling failed: {}") before passing the
// error on: unconverted samples would be taken for the target rate.
Result<std::vector<float>> resample_audio(std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate);

}  // namespace ql::audio_processing
