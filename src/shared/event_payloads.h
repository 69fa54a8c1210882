#pragma once
// Small records handed to the pages as event payloads or command results. Each writes a
// compact object with its members in declaration order, every member present, absent
// optionals and non-finite floats as null.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ql::shared {

// Payload of `retranscription-progress`.
struct RetranscriptionProgress {
    std::string meeting_id;
    std::string stage;
    std::uint32_t progress_percentage = 0;
    std::string message;
    std::optional<double> elapsed_seconds;
    std::optional<double> estimated_remaining_seconds;
    std::optional<std::uint64_t> chunks_total;
    std::optional<std::uint64_t> chunks_processed;
};

// Payload of `retranscription-partial`: one recognised chunk.
struct RetranscriptionChunk {
    std::string meeting_id;
    std::uint64_t chunk_index = 0;
    std::uint64_t chunks_total = 0;
    std::string text;
    double start_ms = 0.0;
    double end_ms = 0.0;
};

// Payload of `retranscription-error`.
struct RetranscriptionError {
    std::string meeting_id;
    std::string error;
};

// Payload of `import-progress`.
struct StageProgress {
    std::string stage;
    std::uint32_t progress_percentage = 0;
    std::string message;
};

// Payload of `import-error`.
struct ImportError {
    std::string error;
};

// Result of the audio-file validation commands.
struct AudioFileInfo {
    std::string path;
    std::string filename;
    double duration_seconds = 0.0;
    std::uint64_t size_bytes = 0;
    std::string format;
};

// Result of `get_default_audio_devices`.
struct DefaultDeviceNames {
    std::optional<std::string> microphone;
    std::optional<std::string> speaker;
};

// Result of `get_transcription_status`; nothing fills it beyond the zeros.
struct ProcessingQueueStatus {
    std::uint64_t chunks_in_queue = 0;
    bool is_processing = false;
    std::uint64_t last_activity_ms = 0;
};

void to_json(nlohmann::ordered_json& j, const RetranscriptionProgress& r);
void to_json(nlohmann::ordered_json& j, const RetranscriptionChunk& r);
void to_json(nlohmann::ordered_json& j, const RetranscriptionError& r);
void to_json(nlohmann::ordered_json& j, const StageProgress& r);
void to_json(nlohmann::ordered_json& j, const ImportError& r);
void to_json(nlohmann::ordered_json& j, const AudioFileInfo& r);
void to_json(nlohmann::ordered_json& j, const DefaultDeviceNames& r);
void to_json(nlohmann::ordered_json& j, const ProcessingQueueStatus& r);

}  // namespace ql::shared
