/*
 * Builds the JSON text for the two result files and writes it. The text functions take the time as
 * an argument and touch no disk; the writers read the clock, call them and log once the write has
 * succeeded. The segment list is rebuilt from its arguments on each call, while an existing
 * metadata object is merged into, so keys not set here survive.
 */
#include "retranscription/result_files.h"

#include <cmath>

#include "common/json.h"
#include "common/log.h"
#include "platform_base/fs/atomic_file.h"

namespace ql::retranscription {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::retranscription";

// Absent, NaN and infinite values become null, so the key is written in each case.
nlohmann::json seconds_json(const std::optional<double>& v) {
    if (!v || !std::isfinite(*v)) return nullptr;
    return *v;
}

}  // namespace

std::string transcripts_offline_text(const std::vector<OfflineSegmentRecord>& segments, time::SystemTime now) {
    nlohmann::json list = nlohmann::json::array();
    // Numbers follow the order of the vector, starting at 0; nothing is sorted here.
    std::uint64_t sequence = 0;
    for (const auto& s : segments) {
        nlohmann::json e;
        e["audio_end_time"] = seconds_json(s.audio_end_time);
        e["audio_start_time"] = seconds_json(s.audio_start_time);
        e["duration"] = seconds_json(s.duration);
        e["id"] = s.id;
        e["sequence_id"] = sequence++;
        e["speaker"] = s.speaker ? nlohmann::json(*s.speaker) : nlohmann::json(nullptr);
        e["text"] = s.text;
        e["timestamp"] = s.timestamp;
        list.push_back(std::move(e));
    }
    nlohmann::json j;
    j["last_updated"] = time::rfc3339_utc(now);
    j["segments"] = std::move(list);
    j["source"] = "offline_asr";
    j["total_segments"] = segments.size();
    j["version"] = "1.0";
    return json::dump(j, 2);
}

Result<void> write_transcripts_offline(const std::filesystem::path& folder,
                                       const std::vector<OfflineSegmentRecord>& segments) {
    const auto target = folder / TRANSCRIPTS_OFFLINE_FILE;
    if (auto ok = platform_base::fs::write_file_atomic(target, transcripts_offline_text(segments, time::now())); !ok)
        return ok;
    log_info(LOG_TARGET, "Wrote transcripts_offline.json with {} segments to {}", segments.size(), target.string());
    return {};
}

Result<std::string> retranscription_metadata_text(const std::optional<std::string>& existing,
                                                  const MetadataUpdate& u, time::SystemTime now) {
    // One stamp serves the whole text, so completed_at, created_at and retranscribed_at of a new
    // object are identical.
    const std::string stamp = time::rfc3339_utc(now);
    const nlohmann::json warnings = u.warnings;
    nlohmann::json j;
    if (!existing) {
        j["audio_file"] = u.audio_file;
        j["completed_at"] = stamp;
        j["created_at"] = stamp;
        j["duration_seconds"] = u.duration_seconds;
        j["meeting_id"] = u.meeting_id;
        j["retranscribe_elapsed_seconds"] = u.elapsed_seconds;
        j["retranscribed_at"] = stamp;
        j["retranscribed_model"] = u.model;
        j["retranscription_warnings"] = warnings;
        j["source"] = "retranscription";
        j["status"] = "completed";
        j["transcript_file"] = TRANSCRIPTS_OFFLINE_FILE;
        j["version"] = "1.0";
        return json::dump(j, 2);
    }
    auto parsed = json::parse(*existing, METADATA_FILE);
    // The error reaches update_retranscription_metadata before its write, so a file that does not
    // parse stays as it was.
    if (!parsed) return std::move(parsed).error();
    j = std::move(*parsed);
    // Assigning by string key to an array, string or number would make nlohmann::json throw.
    if (j.is_object()) {
        j["retranscribed_at"] = stamp;
        j["status"] = "completed";
        j["transcript_file"] = TRANSCRIPTS_OFFLINE_FILE;
        j["source"] = "offline_asr";
        // A zero or empty value keeps the stored one: 812.5 stays when the update brings 0. A new
        // object, by contrast, takes the values as they are.
        if (u.duration_seconds > 0) j["duration_seconds"] = u.duration_seconds;
        if (u.elapsed_seconds > 0) j["retranscribe_elapsed_seconds"] = u.elapsed_seconds;
        if (!u.model.empty()) j["retranscribed_model"] = u.model;
        // Replaced even by an empty list, so warnings of an earlier run do not linger.
        j["retranscription_warnings"] = warnings;
    }
    return json::dump(j, 2);
}

Result<void> update_retranscription_metadata(const std::filesystem::path& folder, const MetadataUpdate& update) {
    const auto target = folder / METADATA_FILE;
    std::optional<std::string> existing;
    std::error_code ec;
    if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found || ec) {
        auto text = platform_base::fs::read_file(target);
        // A read failure stops here; going on without the text would replace the file with a new
        // object and drop its other keys.
        if (!text) return std::move(text).error();
        existing = std::move(*text);
    }
    auto text = retranscription_metadata_text(existing, update, time::now());
    if (!text) return std::move(text).error();
    if (auto ok = platform_base::fs::write_file_atomic(target, *text); !ok) return ok;
    log_info(LOG_TARGET, "Wrote metadata.json to {}", target.string());
    return {};
}

}  // namespace ql::retranscription
