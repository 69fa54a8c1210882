/*
 * Builds the recovery reply as a JSON object with its keys in the order assigned here; a missing
 * audio path keeps its key and is written as null.
 */
#include "persistence/checkpoint_recovery_result.h"

#include "shared/json_forms.h"

namespace ql::persistence {

void to_json(nlohmann::ordered_json& j, const CheckpointRecoveryResult& r) {
    j = nlohmann::ordered_json::object();
    j["status"] = r.status;
    j["chunk_count"] = r.chunk_count;
    j["estimated_duration_seconds"] = shared::f64_json(r.estimated_duration_seconds);
    j["audio_file_path"] = r.audio_file_path ? nlohmann::ordered_json(*r.audio_file_path) : nlohmann::ordered_json();
    j["message"] = r.message;
}

}  // namespace ql::persistence
