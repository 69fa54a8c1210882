#pragma once
// From detected speech segments to the units an engine recognises, and from an engine's
// answer back to texts on the recording's time line. Pure functions.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "transcription/transcription_provider.h"
#include "vad/vad_segment.h"

namespace ql::retranscription {

inline constexpr std::uint32_t CHUNK_RATE = 16'000;
inline constexpr std::size_t MIN_SEGMENT_SAMPLES = 1'600;           // shorter segments are dropped
inline constexpr std::size_t LOCAL_SPLIT_SAMPLES = 1'920'000;       // 120 s
inline constexpr std::size_t REMOTE_CHUNK_SAMPLES = 2'880'000;      // 180 s
inline constexpr std::size_t X_ASR_CHUNK_SAMPLES = 9'600'000;       // 600 s
inline constexpr std::size_t MERGE_GAP_SAMPLES = 800;               // 50 ms of silence between segments
inline constexpr float MERGED_CONFIDENCE = 0.9f;

// One recognised text with times in milliseconds from the start of the recording's audio.
struct RecognizedPiece {
    std::string text;
    std::string speaker;  // empty when none
    double start_ms = 0.0;
    double end_ms = 0.0;
};

// Where one source segment lies inside a chunk's samples, and where it lies in the recording.
struct ChunkSpan {
    std::size_t offset = 0;  // samples from the chunk's first sample
    std::size_t samples = 0;
    double start_ms = 0.0;
    double end_ms = 0.0;
};

struct RecognitionChunk {
    std::vector<float> samples;  // 16 kHz mono
    double start_ms = 0.0;
    double end_ms = 0.0;
    float confidence = 0.0f;
    std::vector<ChunkSpan> spans;  // in sample order; at least one

    double audio_seconds() const { return static_cast<double>(samples.size()) / CHUNK_RATE; }
};

enum class ChunkPlan { PerSegment, MergedRemote, MergedXAsr };

// What the plan needs of a segment: its length and times, not its samples.
struct SegmentView {
    std::size_t samples = 0;
    double start_ms = 0.0;
    double end_ms = 0.0;
    float confidence = 0.0f;
};

// Where a chunk's samples come from, in order: samples [from, to) of one segment, or a gap
// of to - from zeros.
struct ChunkSource {
    static constexpr std::size_t GAP = static_cast<std::size_t>(-1);
    std::size_t segment = 0;
    std::size_t from = 0;
    std::size_t to = 0;
};

// A planned chunk without its samples (`chunk.samples` empty), and how to assemble them.
struct ChunkLayout {
    RecognitionChunk chunk;
    std::size_t sample_count = 0;
    std::vector<ChunkSource> sources;

    double audio_seconds() const { return static_cast<double>(sample_count) / CHUNK_RATE; }
};

// One segment's samples; asked for only while a chunk is assembled or a long segment split.
using SegmentSamples = std::function<std::span<const float>(std::size_t segment)>;

// Segments with fewer than MIN_SEGMENT_SAMPLES samples are skipped. PerSegment: one chunk per
// segment, longer than LOCAL_SPLIT_SAMPLES cut at quiet points. Merged: segments joined with
// 50 ms gaps up to the plan's limit; a merged chunk ends where the next chunk's first segment
// starts, the last one at the end of the detector's last segment.
std::vector<RecognitionChunk> plan_chunks(const std::vector<vad::VadSegment>& segments, ChunkPlan plan);

// The same plan over segments whose samples are held elsewhere; fill_chunk_samples then puts
// one chunk's samples together when it is recognised, so only that chunk is in memory.
std::vector<ChunkLayout> plan_chunk_layouts(const std::vector<SegmentView>& segments, ChunkPlan plan,
                                            const SegmentSamples& samples_of);
void fill_chunk_samples(RecognitionChunk& chunk, const ChunkLayout& layout, const SegmentSamples& samples_of);

// Milliseconds into a chunk's audio → milliseconds of the recording, through its spans: the
// merge gaps stand in for pauses of other lengths, so a plain chunk start + offset would drift.
// A time inside a gap maps to the end of the segment before it.
double chunk_time_to_recording_ms(const RecognitionChunk& chunk, double chunk_ms);

// The pieces of one answer: its utterances when it has any (each start raised to the previous
// end, each end to its start; blank ones skipped), else the trimmed text over the whole chunk.
// Nothing for a blank text.
std::vector<RecognizedPiece> pieces_from_result(const transcription::TranscriptionResult& result,
                                                const RecognitionChunk& chunk);

}  // namespace ql::retranscription
