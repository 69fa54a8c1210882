#pragma once
// The meters' analysis of the level tap: a 48-band log-spaced spectrum and a decimated waveform.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ql::audio_processing {

inline constexpr std::size_t SPECTRUM_BANDS = 48;
inline constexpr std::size_t SPECTRUM_FFT_SIZE = 2048;

// Band levels from 0 (-60 dB and below) to 1 (0 dB and above), lowest band first, over the last
// 2048 samples (zero-padded in front), Hann-windowed. 48 zeros for no samples or a rate of 0.
// Thread-safe; the FFT plan is made once for the process.
std::array<float, SPECTRUM_BANDS> compute_spectrum(std::span<const float> samples, std::uint32_t sample_rate);

// Point i is the mean of samples [trunc(i*step), min(trunc((i+1)*step), n)) with step = n / points.
std::vector<float> decimate_samples(std::span<const float> samples, std::size_t points);

}  // namespace ql::audio_processing
