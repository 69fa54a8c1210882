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
void push_split(std::vector<RecognitionChunk>& out, const vad::VadSegment& seg, std::size_t target_samples) {
    const std::size_t n = seg.samples.size();
    auto ranges = vad::split_into_chunks_at_silence(seg.samples, CHUNK_RATE,
                                                    static_cast<double>(target_samples) / CHUNK_RATE, SPLIT_RADIUS_S,
                                                    SPLIT_WINDOW_S, SPLIT_MIN_TAIL_S);
    std::vector<std::pair<std::size_t, std::size_t>> cuts =
        ranges ? std::move(*ranges) : std::vector<std::pair<std::size_t, std::size_t>>{{0, n}};
    const double r = (seg.end_ms - seg.start_ms) / static_cast<double>(n);
    for (auto [a, b] : cuts) {
        RecognitionChunk c;
        c.samples.assign(seg.samples.begin() + static_cast<std::ptrdiff_t>(a),
                         seg.samples.begin() + static_cast<std::ptrdiff_t>(b));
        c.start_ms = seg.start_ms + static_cast<double>(a) * r;
        c.end_ms = seg.start_ms + static_cast<double>(b) * r;
        c.confidence = seg.confidence;
        c.spans.push_back({0, b - a, c.start_ms, c.end_ms});
        out.push_back(std::move(c));
    }
}

void push_whole(std::vector<RecognitionChunk>& out, const vad::VadSegment& seg) {
    RecognitionChunk c;
    c.samples = seg.samples;
    c.start_ms = seg.start_ms;
    c.end_ms = seg.end_ms;
    c.confidence = seg.confidence;
    c.spans.push_back({0, seg.samples.size(), seg.start_ms, seg.end_ms});
    out.push_back(std::move(c));
}

}  // namespace

std::vector<RecognitionChunk> plan_chunks(const std::vector<vad::VadSegment>& segments, ChunkPlan plan) {
    std::vector<RecognitionChunk> out;
    if (plan == ChunkPlan::PerSegment) {
        for (const auto& seg : segments) {
            if (seg.samples.size() < MIN_SEGMENT_SAMPLES) continue;
            if (seg.samples.size() > LOCAL_SPLIT_SAMPLES) {
                push_split(out, seg, LOCAL_SPLIT_SAMPLES);
            } else {
                push_whole(out, seg);
            }
        }
        return out;
    }

    const std::size_t limit = plan == ChunkPlan::MergedRemote ? REMOTE_CHUNK_SAMPLES : X_ASR_CHUNK_SAMPLES;
    RecognitionChunk buffer;
    auto flush = [&](double end_ms) {
        if (buffer.samples.empty()) return;
        buffer.end_ms = end_ms;
        buffer.confidence = MERGED_CONFIDENCE;
        out.push_back(std::move(buffer));
        buffer = RecognitionChunk{};
    };
    auto append = [&](const vad::VadSegment& seg) {
        if (buffer.samples.empty()) {
            buffer.start_ms = seg.start_ms;
        } else {
            buffer.samples.insert(buffer.samples.end(), MERGE_GAP_SAMPLES, 0.0f);
        }
        buffer.spans.push_back({buffer.samples.size(), seg.samples.size(), seg.start_ms, seg.end_ms});
        buffer.samples.insert(buffer.samples.end(), seg.samples.begin(), seg.samples.end());
    };
    for (const auto& seg : segments) {
        const std::size_t n = seg.samples.size();
        if (n < MIN_SEGMENT_SAMPLES) continue;
        if (n > limit) {
            flush(seg.start_ms);
            push_split(out, seg, limit);
        } else if (buffer.samples.empty()) {
            append(seg);
        } else if (buffer.samples.size() + n + MERGE_GAP_SAMPLES > limit) {
            flush(seg.start_ms);
            append(seg);
        } else {
            append(seg);
        }
    }
    if (!segments.empty()) flush(segments.back().end_ms);
    return out;
}

double chunk_time_to_recording_ms(const RecognitionChunk& chunk, double chunk_ms) {
    if (chunk.spans.empty()) return chunk.start_ms + chunk_ms;
    const double pos = chunk_ms * CHUNK_RATE / 1000.0;  // sample position in the chunk
    std::size_t i = 0;
    while (i + 1 < chunk.spans.size() && static_cast<double>(chunk.spans[i + 1].offset) <= pos) ++i;
    const ChunkSpan& s = chunk.spans[i];
    double local = std::max(pos - static_cast<double>(s.offset), 0.0);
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
