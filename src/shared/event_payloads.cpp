/*
 * Converts the page-facing records to JSON objects. nlohmann::json finds these overloads by
 * argument-dependent lookup, so they must stay in the namespace of the records. ordered_json keeps
 * insertion order, which makes the order of the assignments the order of the keys on output.
 */
#include "shared/event_payloads.h"

#include "shared/json_forms.h"

namespace ql::shared {
namespace {

template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& v) {
    // nullptr converts to JSON null, so the key is still written for an empty optional.
    if (!v) return nullptr;
    return *v;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const RetranscriptionProgress& r) {
    // Starting from a fresh object discards whatever j held before.
    j = nlohmann::ordered_json::object();
    j["meeting_id"] = r.meeting_id;
    j["stage"] = r.stage;
    j["progress_percentage"] = r.progress_percentage;
    j["message"] = r.message;
    // Floats pass through f64_json, while the optional integer counts below need only the null
    // check.
    j["elapsed_seconds"] = f64_json(r.elapsed_seconds);
    j["estimated_remaining_seconds"] = f64_json(r.estimated_remaining_seconds);
    j["chunks_total"] = optional_json(r.chunks_total);
    j["chunks_processed"] = optional_json(r.chunks_processed);
}

void to_json(nlohmann::ordered_json& j, const RetranscriptionChunk& r) {
    j = nlohmann::ordered_json::object();
    j["meeting_id"] = r.meeting_id;
    j["chunk_index"] = r.chunk_index;
    j["chunks_total"] = r.chunks_total;
    j["text"] = r.text;
    // Times are doubles here, so they take the float path despite their millisecond unit.
    j["start_ms"] = f64_json(r.start_ms);
    j["end_ms"] = f64_json(r.end_ms);
}

void to_json(nlohmann::ordered_json& j, const RetranscriptionError& r) {
    j = nlohmann::ordered_json::object();
    j["meeting_id"] = r.meeting_id;
    j["error"] = r.error;
}

void to_json(nlohmann::ordered_json& j, const StageProgress& r) {
    j = nlohmann::ordered_json::object();
    j["stage"] = r.stage;
    j["progress_percentage"] = r.progress_percentage;
    j["message"] = r.message;
}

void to_json(nlohmann::ordered_json& j, const ImportError& r) {
    j = nlohmann::ordered_json::object();
    j["error"] = r.error;
}

void to_json(nlohmann::ordered_json& j, const AudioFileInfo& r) {
    j = nlohmann::ordered_json::object();
    j["path"] = r.path;
    j["filename"] = r.filename;
    j["duration_seconds"] = f64_json(r.duration_seconds);
    // An integer has no non-finite values and is assigned directly.
    j["size_bytes"] = r.size_bytes;
    j["format"] = r.format;
}

// With microphone "Mic" and no speaker this gives {"microphone":"Mic","speaker":null}.
void to_json(nlohmann::ordered_json& j, const DefaultDeviceNames& r) {
    j = nlohmann::ordered_json::object();
    j["microphone"] = optional_json(r.microphone);
    j["speaker"] = optional_json(r.speaker);
}

void to_json(nlohmann::ordered_json& j, const ProcessingQueueStatus& r) {
    j = nlohmann::ordered_json::object();
    j["chunks_in_queue"] = r.chunks_in_queue;
    j["is_processing"] = r.is_processing;
    j["last_activity_ms"] = r.last_activity_ms;
}

}  // namespace ql::shared
