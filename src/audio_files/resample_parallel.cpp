/*
 * Turns decoded audio into mono 16 kHz samples within [-1, 1]. resample_parallel downmixes, scales
 * and cleans the samples first, then returns them as they are, converts them in one pass, or hands
 * long input to resample_chunked. That function cuts the input with chunk_ranges, runs the pieces
 * on a thread pool and joins them in order. If a piece fails, the join is dropped and the same
 * cleaned input goes through one pass, whose failure is final.
 */
#include "audio_files/resample_parallel.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>

#include "audio_processing/resampler.h"
#include "common/log.h"
#include "platform/process/system_facts.h"
#include "runtime/thread_pool.h"
#include "shared/sample_preparation.h"

namespace ql::audio_files {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::decoder";

// Sinc filtering can overshoot near sharp peaks, so resampled output may leave [-1, 1] even when
// the input was within it.
void clamp_all(std::vector<float>& v) {
    for (float& s : v) s = std::clamp(s, -1.0f, 1.0f);
}

// Runs every chunk on the pool; results in chunk order once all have ended.
std::vector<Result<std::vector<float>>> resample_chunks(std::span<const float> mono,
                                                        const std::vector<ChunkRange>& ranges, std::uint32_t rate,
                                                        const ChunkResampler& resample, runtime::ThreadPool& pool) {
    std::vector<std::future<Result<std::vector<float>>>> pending;
    pending.reserve(ranges.size());
    for (const auto& r : ranges) {
        // A packaged_task can only be moved, so it is held by shared_ptr: the pool's closure can
        // be copied, and this thread still has the task if the pool refuses it. The tasks borrow
        // `resample` and the samples behind `mono`, so both must stay alive until the futures have
        // been collected.
        auto task = std::make_shared<std::packaged_task<Result<std::vector<float>>()>>([mono, r, rate, &resample] {
            return resample(mono.subspan(r.start, r.end - r.start), rate, RECOGNITION_RATE);
        });
        pending.push_back(task->get_future());
        if (!pool.spawn([task] { (*task)(); })) (*task)();  // a pool shut down at exit: run here
    }
    std::vector<Result<std::vector<float>>> out;
    out.reserve(pending.size());
    for (auto& f : pending) {
        try {
            out.push_back(f.get());
        } catch (const std::exception& e) {
            out.emplace_back(Error{ErrorKind::Internal, e.what()});  // built in place: g++ 12 took a moved temporary for uninitialised
        }
    }
    return out;
}

}  // namespace

runtime::ThreadPool& resample_pool() {
    // Built on first use and shared by later calls. A processor count of 0 still gives one worker.
    static runtime::ThreadPool pool({.name = "ql-resample",
                                     .min_threads = 0,
                                     .max_threads = std::max(1u, platform::logical_processor_count()),
                                     .idle_timeout = std::chrono::seconds(10)});
    return pool;
}

std::vector<ChunkRange> chunk_ranges(std::size_t n, std::uint32_t rate) {
    std::vector<ChunkRange> out;
    // At a rate of 0 the step would be 0 and the loop below would never advance.
    if (rate == 0) return out;
    // Widened before multiplying, so the product is not computed in 32 bits. For 6,000,000 samples
    // at 48,000 Hz the step is 2,880,000 and the overlap 4,800, giving [0, 2,884,800), [2,880,000,
    // 5,764,800) and [5,760,000, 6,000,000). The last range is cut at n, and an n of 0 gives no
    // ranges.
    const std::size_t step = static_cast<std::size_t>(rate) * CHUNK_SECONDS;
    const std::size_t overlap = rate / 10;
    for (std::size_t start = 0; start < n; start += step) out.push_back({start, std::min(n, start + step + overlap)});
    return out;
}

Result<std::vector<float>> resample_parallel(DecodedAudio audio, const ResampleOptions& options) {
    const std::uint32_t rate = audio.sample_rate;
    if (rate == 0) return Error{ErrorKind::InvalidInput, "Cannot resample audio with a sample rate of 0"};
    const ChunkResampler resample = options.resample ? options.resample : ChunkResampler(&audio_processing::resample_sinc);

    std::vector<float> mono;
    // A channel count of 0 is treated as mono, and the samples are moved, not copied.
    if (audio.channels < 2) {
        mono = std::move(audio.samples);
    } else {
        log_info(LOG_TARGET, "Converting {} channels to mono ({} samples)", audio.channels, audio.samples.size());
        mono = shared::downmix_to_mono(audio.samples, audio.channels);
        // Swapping with an empty vector frees the interleaved samples now; clear() would keep
        // their memory through the resampling.
        std::vector<float>().swap(audio.samples);
    }

    // Infinities and NaN are left out of the peak, since one of them would spoil the scale for the
    // whole recording. A peak of 2.0 halves all samples; a peak of 1.0 or less changes nothing, so
    // quiet audio is not made louder.
    float peak = 0.0f;
    for (float s : mono)
        if (std::isfinite(s)) peak = std::max(peak, std::fabs(s));
    if (peak > 1.0f) {
        log_info(LOG_TARGET, "Audio samples exceed valid range (max: {:.3f}), normalizing...", peak);
        const float scale = 1.0f / peak;
        for (float& s : mono) s *= scale;
    }
    // Non-finite samples become silence, and the clamp catches values that rounding in the scaling
    // left just above 1. This comes before the early return, so input already at 16 kHz is cleaned
    // too.
    for (float& s : mono) s = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
    if (rate == RECOGNITION_RATE) return mono;

    const std::size_t n = mono.size();
    // One pass; unlike the resampler's lenient form, a failure is an error here.
    auto one_pass = [&]() -> Result<std::vector<float>> {
        auto r = resample(mono, rate, RECOGNITION_RATE);
        if (!r) {
            log_debug(LOG_TARGET, "Resampling failed: {}", r.error().message);
            return std::move(r).error();
        }
        clamp_all(*r);
        return r;
    };
    // The limit counts samples, not time: 14,400,000 is five minutes at 48,000 Hz. Exactly that
    // many still go in one pass.
    if (n <= CHUNKED_THRESHOLD) {
        log_info(LOG_TARGET, "Resampling {} samples from {}Hz to {}Hz", n, rate, RECOGNITION_RATE);
        return one_pass();
    }

    log_info(LOG_TARGET, "Chunked sinc resampling {} samples from {}Hz to {}Hz (large file mode)", n, rate,
             RECOGNITION_RATE);
    auto chunked = resample_chunked(mono, rate, options);
    if (auto* failed = std::get_if<ChunkFailure>(&chunked)) {
        log_warn(LOG_TARGET, "Resampling failed on chunk {}/{}: {}, falling back to single-pass sinc resampler",
                 failed->chunk, failed->chunks, failed->message);
        // `failed` points into `chunked`, so this assignment ends its life; the log line above has
        // to come first.
        chunked = std::vector<float>();  // the partial join goes before the one pass
        return one_pass();
    }
    auto& out = std::get<std::vector<float>>(chunked);
    log_info(LOG_TARGET, "Parallel chunked sinc resampling complete: {} -> {} samples", n, out.size());
    clamp_all(out);
    // `out` is a reference into the variant, so without std::move the samples would be copied.
    return std::move(out);
}

std::variant<std::vector<float>, ChunkFailure> resample_chunked(std::span<const float> mono, std::uint32_t rate,
                                                                const ResampleOptions& options) {
    const ChunkResampler resample = options.resample ? options.resample : ChunkResampler(&audio_processing::resample_sinc);
    const std::size_t n = mono.size();
    const double ratio = static_cast<double>(RECOGNITION_RATE) / rate;
    // The overlap measured in output samples: at 48,000 Hz, 4,800 input samples become 1,600.
    const std::size_t out_overlap = static_cast<std::size_t>(static_cast<double>(rate / 10) * ratio);
    const auto ranges = chunk_ranges(n, rate);
    log_info(LOG_TARGET,
             "Parallel chunked sinc resampling: {} chunks of ~60s each with 100ms cross-fade ({} total samples)",
             ranges.size(), n);
    auto results = resample_chunks(mono, ranges, rate, resample, options.pool ? *options.pool : resample_pool());

    std::vector<float> out;
    // Uses n, not the sum of the chunk lengths, because the overlaps are merged and appear once in
    // the output.
    out.reserve(static_cast<std::size_t>(static_cast<double>(n) * ratio) + OUTPUT_SLACK);
    for (std::size_t k = 0; k < results.size(); ++k) {
        // All chunks have finished by now, so the one reported is the first in order, not the
        // first to fail in time.
        if (!results[k]) return ChunkFailure{k + 1, results.size(), results[k].error().message};
        const auto& c = *results[k];
        if (k == 0) {
            out.insert(out.end(), c.begin(), c.end());
            continue;
        }
        // A last chunk shorter than the overlap lies wholly inside the previous chunk's extension,
        // so the fade shrinks to its length and still lines up with the end of `out`. With x at
        // 1,600, sample 400 is a quarter new chunk and three quarters old. If x is 0 the loop does
        // not run, so nothing is divided by 0.
        const std::size_t x = std::min({out_overlap, c.size(), out.size()});
        const std::size_t base = out.size() - x;
        for (std::size_t i = 0; i < x; ++i) {
            const float w = static_cast<float>(i) / static_cast<float>(x);
            out[base + i] = w * c[i] + (1.0f - w) * out[base + i];
        }
        out.insert(out.end(), c.begin() + static_cast<std::ptrdiff_t>(x), c.end());
    }
    return out;
}

}  // namespace ql::audio_files
