#pragma once
// Preparation of decoded samples for recognition: mono, peak-normalised when louder than
// full scale, finite and within [-1, 1]. Runs as a blocking job.

#include <cstdint>
#include <vector>

namespace ql::shared {

// Interleaved frames to mono: each frame gives the mean of its first min(channels, 2)
// samples (channels beyond the second are ignored; a short last frame still divides by
// that count).
std::vector<float> downmix_to_mono(const std::vector<float>& samples, std::uint16_t channels);

std::vector<float> prepare_samples_for_recognition(std::vector<float> samples, std::uint16_t channels);

}  // namespace ql::shared
