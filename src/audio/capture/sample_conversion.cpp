/*
 * Turns a captured block of one of four sample formats into a span of floats. check_capture_format
 * is asked once while a stream is built, block_to_f32 for each block afterwards; both switch over
 * the same formats, so a new one must be added to both. Integer samples are scaled into the
 * caller's buffer, while float samples are copied only when one needs replacing.
 */
#include "audio/capture/sample_conversion.h"

#include <cmath>

#include <fmt/format.h>

namespace ql::audio {

using platform::audio::SampleFormat;

Result<void> check_capture_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::I8:
        case SampleFormat::I16:
        case SampleFormat::I32:
        case SampleFormat::F32: return {};
        default:
            return Error{ErrorKind::Unsupported,
                         fmt::format("Unsupported sample format: {}", platform::audio::sample_format_name(format))};
    }
}

// 127 gives 1.0 and 64 about 0.504, but -128 gives about -1.008, so results can fall slightly
// below -1.
void convert_to_f32(std::span<const std::int8_t> in, std::vector<float>& out) {
    out.resize(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]) / 127.0f;
}

void convert_to_f32(std::span<const std::int16_t> in, std::vector<float>& out) {
    out.resize(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]) / 32767.0f;
}

// The largest input rounds up to 2^31 as a float and gives exactly 1.0; the smallest gives exactly
// -1.0.
void convert_to_f32(std::span<const std::int32_t> in, std::vector<float>& out) {
    out.resize(in.size());
    constexpr float scale = 1.0f / 2147483648.0f;  // 2^-31
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i]) * scale;
}

std::span<const float> sanitize_f32(std::span<const float> in, std::vector<float>& out) {
    std::size_t first_bad = 0;
    while (first_bad < in.size() && std::isfinite(in[first_bad])) ++first_bad;
    // With no bad value, or an empty block, the input itself is returned and out stays untouched.
    if (first_bad == in.size()) return in;
    out.assign(in.begin(), in.end());
    // Values before first_bad are known to be finite: for {0.5, NaN, 0.2} the scan starts at index
    // 1 and out becomes {0.5, 0, 0.2}.
    for (std::size_t i = first_bad; i < out.size(); ++i)
        if (!std::isfinite(out[i])) out[i] = 0.0f;
    return out;
}

// The result is valid only until scratch is used again or the block's memory goes away, whichever
// of the two it views.
std::span<const float> block_to_f32(const platform::audio::InputBlock& block, std::vector<float>& scratch) {
    switch (block.format) {
        case SampleFormat::I8:
            convert_to_f32(std::span(static_cast<const std::int8_t*>(block.data), block.samples), scratch);
            return scratch;
        case SampleFormat::I16:
            convert_to_f32(std::span(static_cast<const std::int16_t*>(block.data), block.samples), scratch);
            return scratch;
        case SampleFormat::I32:
            convert_to_f32(std::span(static_cast<const std::int32_t*>(block.data), block.samples), scratch);
            return scratch;
        case SampleFormat::F32:
            return sanitize_f32(std::span(static_cast<const float*>(block.data), block.samples), scratch);
        default:
            return {};
    }
}

}  // namespace ql::audio
