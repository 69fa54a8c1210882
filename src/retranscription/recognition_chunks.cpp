/*
 * Groups or cuts speech segments into chunks, assembles their samples and maps an engine's times
 * back onto the recording. Planning works on lengths and times and asks for samples just to cut an
 * overlong segment; fill_chunk_samples later follows the source list the plan left behind. Both
 * steps must see the same segment numbering, since sources store indexes into the original list.
 * The way back through chunk_time_to_recording_ms depends on the spans recorded during planning.
 */
#include "retranscription/recognition_chunks.h"

#include <algorithm>
#include <span>

#include "shared/text_utils.h"
#include "vad/silence_chunking.h"

namespace ql::retranscription {
namespace {

constexpr double SPLIT_RADIUS_S = 1.0;
constexpr double SPLIT_WINDOW_S = 0.2;
constexpr double SPLIT_MIN_TAIL_S = 0.5;

// The segment cut into pieces of about `target_samples`, each with its share of the span.
void push_split(std::vector<ChunkLayout>& out, std::size_t index, const SegmentView& seg,
                std::span<const float> samples, std::size_t target_samples) {
    const std::size_t n = seg.samples;
    auto ranges = vad::split_into_chunks_at_silence(samples, CHUNK_RATE,
                                                    static_cast<double>(target_samples) / CHUNK_RATE, SPLIT_RADIUS_S,
                                                    SPLIT_WINDOW_S, SPLIT_MIN_TAIL_S);
    // When the splitter reports an error the segment stays one piece, so no speech is lost but the
    // chunk exceeds the target length.
    std::vector<std::pair<std::size_t, std::size_t>> cuts =
        ranges ? std::move(*ranges) : std::vector<std::pair<std::size_t, std::size_t>>{{0, n}};
    // Milliseconds per sample come from the segment's own times, not from CHUNK_RATE, so sample n
    // maps to end_ms. 3,840,000 samples from 10,000 to 250,000 ms give 0.0625, and a cut at
    // 1,920,000 lands on 130,000 ms. n is above zero because both callers pass segments longer
    // than a limit.
    const double r = (seg.end_ms - seg.start_ms) / static_cast<double>(n);
    for (auto [a, b] : cuts) {
        ChunkLayout c;
        c.sources.push_back({index, a, b});
        c.sample_count = b - a;
        c.chunk.start_ms = seg.start_ms + static_cast<double>(a) * r;
        c.chunk.end_ms = seg.start_ms + static_cast<double>(b) * r;
        c.chunk.confidence = seg.confidence;
        c.chunk.spans.push_back({0, b - a, c.chunk.start_ms, c.chunk.end_ms});
        out.push_back(std::move(c));
    }
}

void push_whole(std::vector<ChunkLayout>& out, std::size_t index, const SegmentView& seg) {
    ChunkLayout c;
    c.sources.push_back({index, 0, seg.samples});
    c.sample_count = seg.samples;
    c.chunk.start_ms = seg.start_ms;
    c.chunk.end_ms = seg.end_ms;
    c.chunk.confidence = seg.confidence;
    c.chunk.spans.push_back({0, seg.samples, seg.start_ms, seg.end_ms});
    out.push_back(std::move(c));
}

}  // namespace

std::vector<ChunkLayout> plan_chunk_layouts(const std::vector<SegmentView>& segments, ChunkPlan plan,
                                            const SegmentSamples& samples_of) {
    std::vector<ChunkLayout> out;
    if (plan == ChunkPlan::PerSegment) {
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const auto& seg = segments[i];
            if (seg.samples < MIN_SEGMENT_SAMPLES) continue;
            if (seg.samples > LOCAL_SPLIT_SAMPLES) {
                push_split(out, i, seg, samples_of(i), LOCAL_SPLIT_SAMPLES);
            } else {
                push_whole(out, i, seg);
            }
        }
        return out;
    }

    const std::size_t limit = plan == ChunkPlan::MergedRemote ? REMOTE_CHUNK_SAMPLES : X_ASR_CHUNK_SAMPLES;
    ChunkLayout buffer;
    auto flush = [&](double end_ms) {
        if (buffer.sample_count == 0) return;
        buffer.chunk.end_ms = end_ms;
        buffer.chunk.confidence = MERGED_CONFIDENCE;
        out.push_back(std::move(buffer));
        buffer = ChunkLayout{};
    };
    auto append = [&](std::size_t index, const SegmentView& seg) {
        if (buffer.sample_count == 0) {
            buffer.chunk.start_ms = seg.start_ms;
        } else {
            // The gap must be counted before the span is recorded, so that the offset names the
            // segment's own first sample. Two segments of 16,000 samples give offsets 0 and 16,800
            // and 32,800 samples in all.
            buffer.sources.push_back({ChunkSource::GAP, 0, MERGE_GAP_SAMPLES});
            buffer.sample_count += MERGE_GAP_SAMPLES;
        }
        buffer.chunk.spans.push_back({buffer.sample_count, seg.samples, seg.start_ms, seg.end_ms});
        buffer.sources.push_back({index, 0, seg.samples});
        buffer.sample_count += seg.samples;
    };
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& seg = segments[i];
        const std::size_t n = seg.samples;
        if (n < MIN_SEGMENT_SAMPLES) continue;
        if (n > limit) {
            // What is buffered goes out before the pieces, which keeps the chunks in segment
            // order; the pieces themselves are not merged with neighbours.
            flush(seg.start_ms);
            push_split(out, i, seg, samples_of(i), limit);
        } else if (buffer.sample_count == 0) {
            append(i, seg);
        } else if (buffer.sample_count + n + MERGE_GAP_SAMPLES > limit) {
            // The gap counts towards the limit: with 2,880,000 allowed, 2,000,000 buffered samples
            // still take a segment of 879,200, while one of 879,201 starts a new chunk.
            flush(seg.start_ms);
            append(i, seg);
        } else {
            append(i, seg);
        }
    }
    // The last segment sets the end even when it was too short to be appended. The check keeps
    // back() off an empty list.
    if (!segments.empty()) flush(segments.back().end_ms);
    return out;
}

void fill_chunk_samples(RecognitionChunk& chunk, const ChunkLayout& layout, const SegmentSamples& samples_of) {
    chunk.samples.clear();
    chunk.samples.reserve(layout.sample_count);
    for (const auto& src : layout.sources) {
        if (src.segment == ChunkSource::GAP) {
            chunk.samples.insert(chunk.samples.end(), src.to - src.from, 0.0f);
            continue;
        }
        const auto all = samples_of(src.segment);
        // Both ends are clamped to what samples_of returns, so a shorter segment yields fewer
        // samples instead of a subspan out of range.
        const auto part = all.subspan(std::min(src.from, all.size()),
                                      std::min(src.to, all.size()) - std::min(src.from, all.size()));
        chunk.samples.insert(chunk.samples.end(), part.begin(), part.end());
    }
}

std::vector<RecognitionChunk> plan_chunks(const std::vector<vad::VadSegment>& segments, ChunkPlan plan) {
    std::vector<SegmentView> views;
    views.reserve(segments.size());
    for (const auto& seg : segments) views.push_back({seg.samples.size(), seg.start_ms, seg.end_ms, seg.confidence});
    const SegmentSamples samples_of = [&segments](std::size_t i) { return std::span<const float>(segments[i].samples); };
    auto layouts = plan_chunk_layouts(views, plan, samples_of);
    std::vector<RecognitionChunk> out;
    out.reserve(layouts.size());
    for (auto& layout : layouts) {
        fill_chunk_samples(layout.chunk, layout, samples_of);
        out.push_back(std::move(layout.chunk));
    }
    return out;
}

double chunk_time_to_recording_ms(const RecognitionChunk& chunk, double chunk_ms) {
    if (chunk.spans.empty()) return chunk.start_ms + chunk_ms;
    const double pos = chunk_ms * CHUNK_RATE / 1000.0;  // sample position in the chunk
    // Finds the last span that starts at or before pos. With 16,000-sample spans for 0–1,000 ms
    // and 5,000–6,000 ms, the second at offset 16,800, a chunk time of 1,025 ms is position 16,400
    // in the gap and maps to 1,000; 1,050 ms maps to 5,000.
    std::size_t i = 0;
    while (i + 1 < chunk.spans.size() && static_cast<double>(chunk.spans[i + 1].offset) <= pos) ++i;
    const ChunkSpan& s = chunk.spans[i];
    double local = std::max(pos - static_cast<double>(s.offset), 0.0);
    // The last span is left uncapped, so a time past the chunk's end runs on at that span's rate.
    if (i + 1 < chunk.spans.size()) local = std::min(local, static_cast<double>(s.samples));
    if (s.samples == 0) return s.start_ms;
    return s.start_ms + local * (s.end_ms - s.start_ms) / static_cast<double>(s.samples);
}

std::vector<RecognizedPiece> pieces_from_result(const transcription::TranscriptionResult& result,
                                                const RecognitionChunk& chunk) {
    std::vector<RecognizedPiece> out;
    const std::string_view text = shared::trim_unicode_whitespace(result.text);
    if (text.empty()) return out;
    if (result.segments.empty()) {
        out.push_back({std::string(text), "", chunk.start_ms, chunk.end_ms});
        return out;
    }
    // Beginning at the chunk's start and carrying each end forward keeps pieces from overlapping:
    // 1,000–3,000 followed by 2,500–2,800 turns the second into 3,000–3,000. If every utterance is
    // blank the list stays empty, without falling back to the full text.
    double previous_end = chunk.start_ms;
    for (const auto& u : result.segments) {
        const std::string_view t = shared::trim_unicode_whitespace(u.text);
        if (t.empty()) continue;
        const double start = std::max(chunk_time_to_recording_ms(chunk, static_cast<double>(u.start_ms)), previous_end);
        const double end = std::max(chunk_time_to_recording_ms(chunk, static_cast<double>(u.end_ms)), start);
        out.push_back({std::string(t), u.speaker, start, end});
        previous_end = end;
    }
    return out;
}

}  // namespace ql::retranscription
