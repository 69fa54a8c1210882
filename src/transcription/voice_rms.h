#pragma once
// The level the streaming engines compare with their voice threshold.

#include <cmath>
#include <span>

namespace ql::transcription {

// Root mean square of a block; 0 for an empty one.
inline float voice_rms(std::span<const float> samples) {
    if (samples.empty()) return 0.0f;
    float sum = 0.0f;
    for (float s : samples) sum += s * s;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

}  // namespace ql::transcription
