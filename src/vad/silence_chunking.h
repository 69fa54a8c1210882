#pragma once
// Cutting long audio at quiet points so that recognisers get bounded pieces. Pure functions.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/result.h"
#include "vad/vad_segment.h"

namespace ql::vad {

// (start, end) sample ranges, end exclusive, contiguous and covering the whole buffer. Each
// cut lies at the centre of the quietest `window_s` window within `radius_s` of the ideal cut,
// never beyond it; a last piece shorter than `min_chunk_s` joins the one before. A maximum
// below one sample (or a rate of 0) is refused.
Result<std::vector<std::pair<std::size_t, std::size_t>>> split_into_chunks_at_silence(
    std::span<const float> samples, std::uint32_t sample_rate, double max_chunk_s, double radius_s,
    double window_s, double min_chunk_s);

// Cuts a 16 kHz segment into pieces of about `max_samples`, at a nearly silent 0.1 s window
// near each target; times are interpolated over the segment's span. Where no window is quiet
// the piece runs one second past the best point and the next piece starts there (no overlap).
// A maximum of 0 is refused.
Result<std::vector<VadSegment>> find_silence_split_point(const VadSegment& segment, std::size_t max_samples);

}  // namespace ql::vad
