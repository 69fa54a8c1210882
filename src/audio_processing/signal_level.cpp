/*
 * Measures loudness and peak of a sample block and folds interleaved channels into one. The
 * functions share no state, and the two measurements allocate nothing.
 */
#include "audio_processing/signal_level.h"

#include <algorithm>
#include <cmath>

#include "common/log.h"

namespace ql::audio_processing {

float block_rms(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    float sum = 0.0f;
    for (float x : samples) sum += x * x;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

float block_peak(std::span<const float> samples) {
    float peak = 0.0f;
    for (float x : samples) {
        float a = std::fabs(x);
        if (a > peak) peak = a;  // false for NaN, so NaN never wins
    }
    return peak;
}

std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::uint16_t channels) {
    QL_ASSERT(channels >= 1);
    const std::size_t step = channels;
    const std::size_t used = std::min<std::size_t>(channels, 2);
    const float divisor = static_cast<float>(used);
    std::vector<float> out;
    // Rounds up to count a short last frame: 5 samples in 2 channels reserve (5 + 1) / 2 = 3.
    out.reserve((interleaved.size() + step - 1) / step);
    for (std::size_t start = 0; start < interleaved.size(); start += step) {
        const std::size_t frame_len = std::min(step, interleaved.size() - start);
        const std::size_t take = std::min(used, frame_len);
        float sum = 0.0f;
        for (std::size_t i = 0; i < take; ++i) sum += interleaved[start + i];
        // The divisor stays the same for a short last frame, so a lone 0.8 at the end of a stereo
        // block becomes 0.4.
        out.push_back(sum / divisor);
    }
    return out;
}

}  // namespace ql::audio_processing
