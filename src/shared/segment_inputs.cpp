/*
 * Decodes transcript segments from JSON into plain structs. The text overloads parse strictly and
 * hand the value to the JSON overloads, which open it as a record and read its members by index.
 * The first failure ends the decoding and is returned, so a partly filled struct never reaches the
 * caller.
 */
#include "shared/segment_inputs.h"

#include "shared/strict_json.h"

namespace ql::shared {

// Evaluates the expression once, then either returns its error from the enclosing function or
// moves its value into the target. The braces keep r local, so uses can follow each other without
// a semicolon and one can be the body of an if.
#define QL_READ(target, expr)                  \
    {                                          \
        auto r = (expr);                       \
        if (!r) return std::move(r).error();   \
        target = std::move(*r);                \
    }

Result<RecordingSegmentInput> decode_recording_segment_input(const nlohmann::json& value) {
    // The indexes below are positions in this list, so reordering it changes both the array form
    // and which member each read takes. The minimum of 2 covers the required id and text: ["a",
    // "hi"] decodes with the eight optional members empty.
    auto f = RecordFields::open(value, "RecordingSegmentInput",
                                {"id", "text", "timestamp", "display_time", "start_ms", "end_ms", "duration",
                                 "speaker", "source", "translation"},
                                2);
    if (!f) return std::move(f).error();
    RecordingSegmentInput s;
    QL_READ(s.id, f->string(0))
    QL_READ(s.text, f->string(1))
    QL_READ(s.timestamp, f->optional_string(2))
    QL_READ(s.display_time, f->optional_string(3))
    QL_READ(s.start_ms, f->optional_i64(4))
    QL_READ(s.end_ms, f->optional_i64(5))
    QL_READ(s.duration, f->optional_i64(6))
    QL_READ(s.speaker, f->optional_string(7))
    QL_READ(s.source, f->optional_string(8))
    QL_READ(s.translation, f->optional_string(9))
    return s;
}

Result<RecordingSegmentInput> decode_recording_segment_input(std::string_view text) {
    auto v = parse_strict(text);
    if (!v) return std::move(v).error();
    return decode_recording_segment_input(*v);
}

Result<TranscriptSegmentFields> decode_transcript_segment(const nlohmann::json& value) {
    // Eight elements are required because only the last member, translation, may be left out of an
    // array.
    auto f = RecordFields::open(value, "TranscriptSegment",
                                {"id", "text", "audio_start_time", "audio_end_time", "duration", "display_time",
                                 "confidence", "sequence_id", "translation"},
                                8);
    if (!f) return std::move(f).error();
    TranscriptSegmentFields s;
    QL_READ(s.id, f->string(0))
    QL_READ(s.text, f->string(1))
    QL_READ(s.audio_start_time, f->f64(2))
    QL_READ(s.audio_end_time, f->f64(3))
    QL_READ(s.duration, f->f64(4))
    QL_READ(s.display_time, f->string(5))
    QL_READ(s.confidence, f->f32(6))
    QL_READ(s.sequence_id, f->u64(7))
    if (f->get(8)) QL_READ(s.translation, f->string(8))  // missing: no translation; null fails
    return s;
}

Result<TranscriptSegmentFields> decode_transcript_segment(std::string_view text) {
    auto v = parse_strict(text);
    if (!v) return std::move(v).error();
    return decode_transcript_segment(*v);
}

Result<std::vector<TranscriptSegmentFields>> decode_transcript_segments(std::string_view text) {
    auto v = parse_strict(text);
    if (!v) return std::move(v).error();
    // An empty array passes and gives an empty vector; a single record outside an array is
    // refused.
    if (!v->is_array()) return Error{ErrorKind::InvalidInput, invalid_type(*v, "a sequence")};
    std::vector<TranscriptSegmentFields> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        auto s = decode_transcript_segment(e);
        if (!s) return std::move(s).error();
        out.push_back(std::move(*s));
    }
    return out;
}

#undef QL_READ

}  // namespace ql::shared
