/*
 * Turns a metadata record into JSON text and puts it in the meeting folder: write_metadata_json
 * dumps what to_json builds and hands the whole text to the atomic writer.
 */
#include "recording_files/recording_metadata.h"

#include "common/json.h"
#include "platform_base/fs/atomic_file.h"

namespace ql::recording_files {

nlohmann::ordered_json to_json(const RecordingMetadata& m) {
    using json::optional_value;
    // ordered_json keeps insertion order, so the order of the assignments here and below is the
    // order of the keys in the file. Moving one changes the bytes written, though not their
    // meaning as JSON.
    nlohmann::ordered_json devices;
    devices["microphone"] = optional_value(m.devices.microphone);
    devices["system_audio"] = optional_value(m.devices.system_audio);

    nlohmann::ordered_json j;
    j["version"] = m.version;
    j["meeting_id"] = optional_value(m.meeting_id);
    j["meeting_name"] = optional_value(m.meeting_name);
    j["created_at"] = m.created_at;
    j["completed_at"] = optional_value(m.completed_at);
    j["duration_seconds"] = optional_value(m.duration_seconds);
    j["devices"] = std::move(devices);
    j["audio_file"] = m.audio_file;
    j["transcript_file"] = m.transcript_file;
    j["sample_rate"] = m.sample_rate;
    j["status"] = m.status;
    return j;
}

std::string metadata_json_text(const RecordingMetadata& m) { return json::dump(to_json(m), 2); }

Result<void> write_metadata_json(const std::filesystem::path& folder, const RecordingMetadata& m) {
    return platform_base::fs::write_file_atomic(folder / METADATA_FILE, metadata_json_text(m));
}

}  // namespace ql::recording_files
