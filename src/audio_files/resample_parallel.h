#pragma once
// Decoded audio to what the recognisers take: mono 32-bit float at 16 kHz within [-1, 1].
// Long inputs are cut into one-minute chunks (100 ms overlap) resampled at the same time on
// one process-wide pool, then joined with linear cross-fades.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "audio_files/audio_decoder.h"
#include "common/result.h"

namespace ql::runtime {
class ThreadPool;
}

namespace ql::audio_files {

inline constexpr std::uint32_t RECOGNITION_RATE = 16'000;
inline constexpr std::size_t CHUNKED_THRESHOLD = 14'400'000;  // mono samples; more go chunked
inline constexpr std::uint32_t CHUNK_SECONDS = 60;
inline constexpr std::size_t OUTPUT_SLACK = 1'024;

using ChunkResampler =
    std::function<Result<std::vector<float>>(std::span<const float> samples, std::uint32_t from, std::uint32_t to)>;

struct ResampleOptions {
    ChunkResampler resample{};          // empty: the band-limited sinc resampler
    runtime::ThreadPool* pool = nullptr;  // empty: the process-wide pool (one worker per CPU)
};

// Half-open ranges of mono input indices: steps of rate × 60, each extended by rate / 10.
struct ChunkRange {
    std::size_t start, end;
};
std::vector<ChunkRange> chunk_ranges(std::size_t n, std::uint32_t rate);

// The chunked path alone: every chunk resampled from `rate` to 16 kHz on the pool, joined in
// chunk order with linear cross-fades over the overlaps. A failed chunk ends it with the first
// failing chunk (counted from 1) in chunk order. `rate` must not be 0.
struct ChunkFailure {
    std::size_t chunk;
    std::size_t chunks;
    std::string message;
};
std::variant<std::vector<float>, ChunkFailure> resample_chunked(std::span<const float> mono, std::uint32_t rate,
                                                                const ResampleOptions& options = {});

// Errors: a sample rate of 0 ("Cannot resample audio with a sample rate of 0"), and the
// resampler's own text when even the one-pass conversion fails: audio at another rate is never
// handed on as 16 kHz. A failed chunk falls back to one pass over the whole input.
// Blocking; runs on the caller's thread apart from the chunk tasks.
Result<std::vector<float>> resample_parallel(DecodedAudio audio, const ResampleOptions& options = {});

// The pool of the chunk tasks.
runtime::ThreadPool& resample_pool();

}  // namespace ql::audio_files
