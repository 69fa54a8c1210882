/*
 * Builds the JSON objects for recordings, the detail form being the plain one extended by its
 * segments.
 */
#include "history/recording_views.h"

namespace ql::history {

namespace {

// An absent column is written as an explicit null instead of being left out, so a reader finds the
// same keys in each object.
template <class T>
nlohmann::ordered_json column_or_null(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json recording_view_json(const database::Recording& r) {
    nlohmann::ordered_json j;
    // ordered_json keeps insertion order, so the order of these assignments is the key order the
    // page receives.
    j["id"] = r.id;
    j["title"] = r.title;
    j["created_at"] = database::format_date_time_utc(r.created_at);
    j["updated_at"] = database::format_date_time_utc(r.updated_at);
    j["duration_ms"] = column_or_null(r.duration_ms);
    j["audio_path"] = column_or_null(r.audio_path);
    j["folder_path"] = column_or_null(r.folder_path);
    j["source"] = column_or_null(r.source);
    j["asr_engine"] = column_or_null(r.asr_engine);
    j["language"] = column_or_null(r.language);
    j["status"] = column_or_null(r.status);
    return j;
}

nlohmann::ordered_json recording_detail_json(const database::RecordingWithSegments& r) {
    auto j = recording_view_json(r.recording);
    auto segments = nlohmann::ordered_json::array();
    for (const auto& s : r.segments) segments.push_back(database::segment_view_json(s));
    // Added last, so it follows the plain columns.
    j["segments"] = std::move(segments);
    return j;
}

}  // namespace ql::history
