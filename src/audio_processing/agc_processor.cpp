/*
 * Levels audio block by block: measure the RMS, smooth it, derive a wanted gain, move the current
 * gain towards it, then scale and limit. The smoothed RMS and the gain carry over between calls,
 * so one processor serves one stream, with its blocks in order.
 */
#include "audio_processing/agc_processor.h"

#include <algorithm>
#include <cmath>

namespace ql::audio_processing {

namespace {
constexpr float OUTPUT_LIMIT = 0.98f;
constexpr float MIN_RMS_FOR_GAIN = 0.0001f;
}  // namespace

std::vector<float> AgcProcessor::process(std::span<const float> samples) {
    std::vector<float> out(samples.begin(), samples.end());
    process_in_place(out);
    return out;
}

void AgcProcessor::process_in_place(std::span<float> samples) {
    if (samples.empty()) return;
    float sum = 0.0f;
    for (float x : samples) sum += x * x;
    const float rms = std::sqrt(sum / static_cast<float>(samples.size()));
    smoothed_rms = (1.0f - rms_smoothing) * rms + smoothed_rms * rms_smoothing;

    float wanted = 1.0f;
    if (smoothed_rms > gate_rms) wanted = std::min(target_rms / std::max(smoothed_rms, MIN_RMS_FOR_GAIN), max_gain);
    const float coefficient = wanted > gain ? rise_coefficient : fall_coefficient;
    // From a fresh state, a block of RMS 0.1 gives a smoothed RMS of 0.005; 0.12 / 0.005 = 24 is
    // capped at 5.6, and the gain rises from 1.0 to about 2.24.
    gain = (1.0f - coefficient) * wanted + gain * coefficient;

    for (float& x : samples) {
        const float y = x * gain;
        // std::clamp would turn NaN into a bound on some paths; keep it NaN.
        x = std::isnan(y) ? y : std::clamp(y, -OUTPUT_LIMIT, OUTPUT_LIMIT);
    }
}

}  // namespace ql::audio_processing
