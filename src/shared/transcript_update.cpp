/*
 * Turns a live recognition result into JSON and back, and formats clock times as UTC time of day.
 * Encoding goes through to_json; decoding from text first parses strictly, then hands the parsed
 * value to the overload that reads the members. Nothing is shared between calls, and a decoding
 * failure is returned as an error without a partly filled record.
 */
#include "shared/transcript_update.h"

#include <fmt/format.h>

#include <chrono>

#include "common/json.h"
#include "shared/json_forms.h"
#include "shared/strict_json.h"

namespace ql::shared {

void to_json(nlohmann::ordered_json& j, const TranscriptUpdate& u) {
    // ordered_json keeps insertion order, so the order of these assignments is the key order of
    // the text.
    j = nlohmann::ordered_json::object();
    j["text"] = u.text;
    j["timestamp"] = u.timestamp;
    j["source"] = u.source;
    j["sequence_id"] = u.sequence_id;
    j["chunk_start_time"] = f64_json(u.chunk_start_time);
    j["is_partial"] = u.is_partial;
    j["confidence"] = f32_json(u.confidence);
    j["audio_start_time"] = f64_json(u.audio_start_time);
    j["audio_end_time"] = f64_json(u.audio_end_time);
    j["duration"] = f64_json(u.duration);
    // Both branches are spelled as ordered_json to give the conditional one type; the
    // default-constructed one is null.
    j["paragraph_id"] = u.paragraph_id ? nlohmann::ordered_json(*u.paragraph_id) : nlohmann::ordered_json();
}

std::string encode_transcript_update(const TranscriptUpdate& u) {
    nlohmann::ordered_json j = u;
    return ql::json::dump(j);
}

Result<TranscriptUpdate> decode_transcript_update(const nlohmann::json& value) {
    // The position in this list is both the index used by the reads below and the place in the
    // array form. The minimum of 10 lets an array leave out paragraph_id.
    auto fields = RecordFields::open(value, "TranscriptUpdate",
                                     {"text", "timestamp", "source", "sequence_id", "chunk_start_time",
                                      "is_partial", "confidence", "audio_start_time", "audio_end_time",
                                      "duration", "paragraph_id"},
                                     10);
    if (!fields) return std::move(fields).error();
    TranscriptUpdate u;
// Returns from the enclosing function at the first member that fails, so the error concerns the
// earliest bad one in declaration order.
#define QL_READ(field, index, reader)                  \
    {                                                  \
        auto r = fields->reader(index);                \
        if (!r) return std::move(r).error();           \
        u.field = std::move(*r);                       \
    }
    QL_READ(text, 0, string)
    QL_READ(timestamp, 1, string)
    QL_READ(source, 2, string)
    QL_READ(sequence_id, 3, u64)
    QL_READ(chunk_start_time, 4, f64)
    QL_READ(is_partial, 5, boolean)
    QL_READ(confidence, 6, f32)
    QL_READ(audio_start_time, 7, f64)
    QL_READ(audio_end_time, 8, f64)
    QL_READ(duration, 9, f64)
    QL_READ(paragraph_id, 10, optional_u64)
#undef QL_READ
    return u;
}

Result<TranscriptUpdate> decode_transcript_update(std::string_view text) {
    auto value = parse_strict(text);
    if (!value) return std::move(value).error();
    // *value is a json, so this picks the overload above and does not recurse.
    return decode_transcript_update(*value);
}

std::string utc_time_of_day(std::int64_t unix_seconds) {
    // Without this, the remainders below would be negative and print with a minus sign.
    if (unix_seconds < 0) unix_seconds = 0;
    // 90061 s is one day, 1 h, 1 min and 1 s: 25 % 24 = 1, 1501 % 60 = 1 and 90061 % 60 = 1 give
    // 01:01:01.
    return fmt::format("{:02}:{:02}:{:02}", (unix_seconds / 3600) % 24, (unix_seconds / 60) % 60,
                       unix_seconds % 60);
}

std::string utc_time_of_day_now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return utc_time_of_day(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace ql::shared
