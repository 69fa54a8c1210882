/*
 * Finds the speech segments of a whole recording by feeding its samples, in order, through one
 * VadProcessor. The overload for samples in memory wraps them in a reader and calls the reader
 * overload, which does the work. Short input goes through in one call, longer input in ten-second
 * chunks with progress reports and a cancel check. A final flush must follow the last samples, and
 * its segments join the same result.
 */
#include "vad/offline_vad.h"

#include <algorithm>
#include <chrono>

#include "common/log.h"
#include "vad/vad_processor.h"

namespace ql::vad {
namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::vad";

void append(std::vector<VadSegment>& into, std::vector<VadSegment>&& from, const VadProgressContext& progress) {
    // The callback runs before the insert, because the insert moves the segments out and would
    // leave it emptied ones.
    if (progress.found)
        for (auto& seg : from) progress.found(seg);
    into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}
}  // namespace

Result<std::vector<VadSegment>> run_vad_with_cancel(std::span<const float> samples, std::uint32_t sample_rate,
                                                    std::uint32_t redemption_ms,
                                                    std::optional<std::pair<float, float>> thresholds,
                                                    const VadProgressContext& progress,
                                                    std::unique_ptr<SpeechProbabilitySource> source) {
    std::size_t read = 0;
    // The reader keeps its position in a local captured by reference, so it is valid only during
    // this call. The size is clamped to what remains, so asking past the end gives a shorter or
    // empty span.
    const SampleReader whole = [samples, &read](std::size_t count) {
        const auto part = samples.subspan(read, std::min(count, samples.size() - read));
        read += part.size();
        return part;
    };
    return run_vad_with_cancel(whole, samples.size(), sample_rate, redemption_ms, thresholds, progress,
                               std::move(source));
}

Result<std::vector<VadSegment>> run_vad_with_cancel(const SampleReader& read, std::uint64_t total_samples,
                                                    std::uint32_t sample_rate, std::uint32_t redemption_ms,
                                                    std::optional<std::pair<float, float>> thresholds,
                                                    const VadProgressContext& progress,
                                                    std::unique_ptr<SpeechProbabilitySource> source) {
    const auto [positive, negative] =
        thresholds.value_or(std::pair{OFFLINE_POSITIVE_THRESHOLD, OFFLINE_NEGATIVE_THRESHOLD});
    // A source passed in is handed over to the processor; without one the overload that takes no
    // source is used.
    auto created = source ? VadProcessor::create(sample_rate, redemption_ms, positive, negative, std::move(source))
                          : VadProcessor::create(sample_rate, redemption_ms, positive, negative);
    if (!created) return std::move(created).error();
    VadProcessor& vad = *created;

    std::vector<VadSegment> segments;
    const std::size_t total = total_samples;
    // Up to 60 seconds go through in one call: at 16000 Hz that is 960000 samples, the limit
    // included. Progress reports and the cancel flag belong to the other branch.
    if (total <= static_cast<std::size_t>(60) * sample_rate) {
        auto got = vad.process(read(total));
        if (!got) return std::move(got).error();
        append(segments, std::move(*got), progress);
    } else {
        log_info(LOG_TARGET, "VAD: Processing large file ({} samples = {:.1f}s at {}Hz), will log progress...", total,
                 static_cast<double>(total) / sample_rate, sample_rate);
        const std::size_t chunk = static_cast<std::size_t>(10) * sample_rate;
        // Rounds up so that a partial last chunk is counted: 61 s at 16000 Hz is 976000 samples,
        // giving 7 chunks, the last with 16000.
        const std::size_t chunks = (total + chunk - 1) / chunk;
        std::uint64_t last_percent = 0;
        for (std::size_t i = 0; i < chunks; ++i) {
            const std::size_t from = i * chunk;
            const std::size_t len = std::min(chunk, total - from);
            const auto started = std::chrono::steady_clock::now();
            // The same processor takes every chunk in turn and the reader advances by itself, so
            // chunks cannot be skipped, reordered or run in parallel.
            auto got = vad.process(read(len));
            if (!got) return std::move(got).error();
            const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
            log_debug(LOG_TARGET, "VAD: Chunk {}/{} processed in {:.3f}s, found {} segments", i + 1, chunks,
                      elapsed.count(), got->size());
            if (elapsed >= std::chrono::seconds(2))
                log_warn(LOG_TARGET, "VAD: Chunk {} took {:.3f}s - possible performance issue", i + 1, elapsed.count());
            append(segments, std::move(*got), progress);
            const std::uint64_t percent = static_cast<std::uint64_t>(from + len) * 100 / total;
            // Reports come at least five points apart. For ten minutes the chunks end at 1, 3 and
            // 5 percent after truncation, so the first report follows the third chunk.
            if (percent >= last_percent + 5) {
                log_debug(LOG_TARGET, "VAD: Progress {}% ({} segments found so far)", percent, segments.size());
                if (progress.report)
                    progress.report(static_cast<double>(percent) / 100.0,
                                    fmt::format("Detecting speech segments... {}% ({} found)", percent, segments.size()));
                last_percent = percent;
            }
            // Read once per chunk, after its segments went to the found callback. Cancelling
            // returns an error and drops the collected list, so a caller may already have seen
            // segments that no result contains.
            if (progress.cancelled && progress.cancelled->load()) {
                log_info(LOG_TARGET, "VAD: Cancelled by callback at {}%", percent);
                return Error{ErrorKind::Cancelled, "VAD processing cancelled"};
            }
        }
    }
    // Flushing can yield further segments, so they take the same path through append and reach the
    // callback too.
    auto rest = vad.flush();
    if (!rest) return std::move(rest).error();
    append(segments, std::move(*rest), progress);
    log_info(LOG_TARGET, "VAD: Complete! Found {} speech segments", segments.size());
    return segments;
}

}  // namespace ql::vad
