#pragma once
// Transcript segments arriving as JSON: a page's saved live segment, and an entry of a
// meeting folder's transcripts.json. Both read from an object or from an array of their
// members in declaration order; a text with a key given twice is refused.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/record_arg.h"
#include "common/result.h"

namespace ql::shared {

struct RecordingSegmentInput {
    std::string id;
    std::string text;
    std::optional<std::string> timestamp;
    std::optional<std::string> display_time;
    std::optional<std::int64_t> start_ms;
    std::optional<std::int64_t> end_ms;
    std::optional<std::int64_t> duration;  // milliseconds
    std::optional<std::string> speaker;
    std::optional<std::string> source;
    std::optional<std::string> translation;
};

// The fields the reader of transcripts.json takes.
struct TranscriptSegmentFields {
    std::string id;
    std::string text;
    double audio_start_time = 0.0;  // seconds
    double audio_end_time = 0.0;
    double duration = 0.0;
    std::string display_time;
    float confidence = 0.0f;
    std::uint64_t sequence_id = 0;
    std::string translation;  // "" = none
};

Result<RecordingSegmentInput> decode_recording_segment_input(const nlohmann::json& value);
Result<RecordingSegmentInput> decode_recording_segment_input(std::string_view text);
Result<TranscriptSegmentFields> decode_transcript_segment(const nlohmann::json& value);
Result<TranscriptSegmentFields> decode_transcript_segment(std::string_view text);
// An array of records; the first bad one fails the whole array.
Result<std::vector<TranscriptSegmentFields>> decode_transcript_segments(std::string_view text);

}  // namespace ql::shared

namespace ql::dispatch {
template <>
struct RecordArg<shared::RecordingSegmentInput> {
    static constexpr std::string_view name = "RecordingSegmentInput";
    static Result<shared::RecordingSegmentInput> decode(const nlohmann::json& v) {
        return shared::decode_recording_segment_input(v);
    }
};
}  // namespace ql::dispatch
