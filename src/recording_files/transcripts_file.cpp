/*
 * Builds the text of transcripts.json from a segment list and replaces the file with it in one
 * step. The writer takes the current time and asks for the text, which wraps the serialized
 * segments with a time stamp and their count. No state is kept between calls.
 */
#include "recording_files/transcripts_file.h"

#include <cmath>

#include "common/json.h"
#include "common/log.h"
#include "platform_base/fs/atomic_file.h"

namespace ql::recording_files {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::common";

// JSON has no NaN or infinity, so both become null like an absent value; 0.0 is finite and stays a
// number.
nlohmann::json number_or_null(const std::optional<double>& v) {
    if (!v || !std::isfinite(*v)) return nullptr;
    return *v;
}

// Only an absent text becomes null; a present but empty one is written as "".
nlohmann::json text_or_null(const std::optional<std::string>& v) {
    if (!v) return nullptr;
    return *v;
}

}  // namespace

std::vector<nlohmann::json> serialize_segments(const std::vector<TranscriptFileSegment>& segments) {
    std::vector<nlohmann::json> out;
    out.reserve(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        nlohmann::json j;
        j["audio_end_time"] = number_or_null(s.audio_end_time);
        j["audio_start_time"] = number_or_null(s.audio_start_time);
        j["duration"] = number_or_null(s.duration);
        j["id"] = s.id;
        // Taken from the position, not from the segment's id: three segments get 0, 1, 2, and
        // reordering the list renumbers them.
        j["sequence_id"] = static_cast<std::uint64_t>(i);
        j["text"] = s.text;
        j["timestamp"] = text_or_null(s.timestamp);
        j["translation"] = text_or_null(s.translation);
        out.push_back(std::move(j));
    }
    return out;
}

std::string transcripts_json_text(const std::vector<TranscriptFileSegment>& segments, time::SystemTime now) {
    nlohmann::json doc;
    doc["last_updated"] = time::rfc3339_utc(now);
    // Set before the loop so that an empty list gives [] and not null.
    doc["segments"] = nlohmann::json::array();
    for (auto& s : serialize_segments(segments)) doc["segments"].push_back(std::move(s));
    doc["total_segments"] = static_cast<std::uint64_t>(segments.size());
    doc["version"] = "1.0";
    return json::dump(doc, 2);
}

Result<void> write_transcripts_json(const std::filesystem::path& folder,
                                    const std::vector<TranscriptFileSegment>& segments) {
    const auto path = folder / TRANSCRIPTS_FILE;
    // A failed write returns its error here, so the log line below reports finished writes only.
    if (auto ok = platform_base::fs::write_file_atomic(path, transcripts_json_text(segments, time::now())); !ok) return ok;
    log_info(LOG_TARGET, "Wrote transcripts.json with {} segments to {}", segments.size(), path.string());
    return {};
}

}  // namespace ql::recording_files
