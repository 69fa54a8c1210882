#pragma once
// One live recognition result: the payload of every `transcript-update` event.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ql::shared {

struct TranscriptUpdate {
    std::string text;
    std::string timestamp;  // UTC time of day "HH:MM:SS"
    std::string source;     // "Audio" in every update the program makes
    std::uint64_t sequence_id = 0;
    double chunk_start_time = 0.0;  // seconds
    bool is_partial = false;
    float confidence = 0.0f;
    double audio_start_time = 0.0;  // seconds
    double audio_end_time = 0.0;    // seconds
    double duration = 0.0;          // seconds
    std::optional<std::uint64_t> paragraph_id;  // only in updates of the paragraph flow
};

// Members in declaration order, every key written: confidence in its shortest 32-bit
// form, the other floats in their shortest 64-bit form, non-finite floats and an absent
// paragraph_id as null.
void to_json(nlohmann::ordered_json& j, const TranscriptUpdate& u);
// The compact JSON text.
std::string encode_transcript_update(const TranscriptUpdate& u);

// Reads an object (any key order, unknown keys skipped, paragraph_id missing or null =
// absent) or an array of the members in order (10 or 11 elements).
Result<TranscriptUpdate> decode_transcript_update(const nlohmann::json& value);
// The same from text; a key given twice fails.
Result<TranscriptUpdate> decode_transcript_update(std::string_view text);

// "HH:MM:SS" of a clock reading in whole seconds since the Unix epoch (negative → 00:00:00).
std::string utc_time_of_day(std::int64_t unix_seconds);
// The same for now.
std::string utc_time_of_day_now();

}  // namespace ql::shared
