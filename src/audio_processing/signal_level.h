#pragma once
// Block measurements shared by the capture chain and its diagnostics.

#include <cstdint>
#include <span>
#include <vector>

namespace ql::audio_processing {

// sqrt(sum(x^2) / n) with a 32-bit sum in sample order; 0 for an empty block.
float block_rms(std::span<const float> samples);
// Largest |x|, NaN samples ignored; 0 for an empty block.
float block_peak(std::span<const float> samples);

// Frames of `channels` interleaved samples (a shorter last group is a frame too) become one
// sample each: the sum of the frame's first min(channels, 2) samples divided by min(channels, 2).
// `channels` must be at least 1.
std::vector<float> downmix_to_mono(std::span<const float> interleaved, std::uint16_t channels);

}  // namespace ql::audio_processing
