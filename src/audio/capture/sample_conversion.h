#pragma once
// Conversion of captured blocks to 32-bit float.

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"
#include "platform/audio/audio_types.h"

namespace ql::audio {

// Accepted capture formats: I8, I16, I32 and F32; others give "Unsupported sample format: X".
Result<void> check_capture_format(platform::audio::SampleFormat format);

// I8 / 127, I16 / 32767, I32 · 2^-31 (no clamping). Non-finite values become 0.
void convert_to_f32(std::span<const std::int8_t> in, std::vector<float>& out);
void convert_to_f32(std::span<const std::int16_t> in, std::vector<float>& out);
void convert_to_f32(std::span<const std::int32_t> in, std::vector<float>& out);
// F32 blocks are passed on as they are unless a value is not finite; then out gets a copy with
// those values set to 0 and the returned span views it.
std::span<const float> sanitize_f32(std::span<const float> in, std::vector<float>& out);

// The float samples of a block in an accepted format; scratch holds converted values.
std::span<const float> block_to_f32(const platform::audio::InputBlock& block, std::vector<float>& scratch);

}  // namespace ql::audio
