#pragma once
// How a conversion strategy maps onto the converter library's settings (internal to this folder).

#include <soxr.h>

#include "audio_processing/resampler.h"

namespace ql::audio_processing::detail {

inline soxr_quality_spec_t quality_for(const ResampleStrategy& strategy) {
    // The longest filters get the very-high-quality recipe; the rest high quality.
    soxr_quality_spec_t q = soxr_quality_spec(strategy.sinc_len >= 512 ? SOXR_VHQ : SOXR_HQ, 0);
    q.passband_end = PASSBAND_END;
    return q;
}

// Streaming: smaller transforms hand converted samples on sooner and more evenly (about 15 ms
// of look-ahead at 44.1 -> 48 kHz instead of about 40 ms), at about the same cost.
inline soxr_runtime_spec_t streaming_runtime() {
    soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    rt.log2_large_dft_size = 10;
    return rt;
}

inline soxr_io_spec_t mono_float_io() { return soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I); }

}  // namespace ql::audio_processing::detail
