#pragma once
// 16-bit PCM WAV files for the engine that reads its audio from a file.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "common/result.h"

namespace ql::retranscription {

inline constexpr std::size_t WAV_HEADER_BYTES = 44;

// Whether `samples` 16-bit samples fit the 32-bit RIFF sizes (36 + 2n and 2n).
bool fits_riff_sizes(std::uint64_t samples);

// The 44-byte header followed by the samples, little-endian (interleaved by the caller when
// there are several channels). Refused when the data would not fit the 32-bit RIFF sizes.
// Creates the file or truncates an existing one; blocking. A partly written file stays.
Result<void> write_pcm16_wav(const std::filesystem::path& path, std::span<const std::int16_t> samples,
                             std::uint32_t sample_rate, std::uint16_t channels);

// 16 kHz mono input for that engine: `pad` zero samples before and after, every sample
// clamped to [-1, 1], scaled by 32767 and truncated.
std::vector<std::int16_t> padded_pcm16(std::span<const float> samples, std::size_t pad);

}  // namespace ql::retranscription
