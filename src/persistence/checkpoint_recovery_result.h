#pragma once
// The reply of the checkpoint recovery command.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ql::persistence {

struct CheckpointRecoveryResult {
    std::string status;
    std::uint32_t chunk_count = 0;
    double estimated_duration_seconds = 0.0;    // non-finite is written as null
    std::optional<std::string> audio_file_path;  // null when no audio file results
    std::string message;
};

void to_json(nlohmann::ordered_json& j, const CheckpointRecoveryResult& r);

}  // namespace ql::persistence
