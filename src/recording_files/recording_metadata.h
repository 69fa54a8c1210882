#pragma once
// metadata.json of a meeting folder in its typed form: the eleven keys in declaration order,
// absent values as null.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ql::recording_files {

inline constexpr const char* METADATA_FILE = "metadata.json";

struct RecordingDevices {
    std::optional<std::string> microphone{};
    std::optional<std::string> system_audio{};
};

struct RecordingMetadata {
    std::string version = "1.0";
    std::optional<std::string> meeting_id{};
    std::optional<std::string> meeting_name{};
    std::string created_at{};                   // UTC, RFC 3339
    std::optional<std::string> completed_at{};  // null while recording
    std::optional<double> duration_seconds{};   // non-finite is written as null
    RecordingDevices devices{};
    std::string audio_file{};       // relative to the meeting folder
    std::string transcript_file{};  // relative to the meeting folder
    std::uint32_t sample_rate = 0;
    std::string status{};           // "recording" or "completed"
};

nlohmann::ordered_json to_json(const RecordingMetadata& m);

// The file's bytes: pretty (two spaces), no final newline.
std::string metadata_json_text(const RecordingMetadata& m);

// Replaces folder/metadata.json atomically. Takes no lock: callers keep one writer per folder.
// The error is the file system's, without a prefix.
Result<void> write_metadata_json(const std::filesystem::path& folder, const RecordingMetadata& m);

}  // namespace ql::recording_files
