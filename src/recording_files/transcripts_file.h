#pragma once
// transcripts.json as the import and the merge write it: pretty-printed (two spaces), keys
// sorted, absent or non-finite numbers as null.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/time_format.h"

namespace ql::recording_files {

inline constexpr const char* TRANSCRIPTS_FILE = "transcripts.json";

struct TranscriptFileSegment {
    std::string id{};
    std::string text{};
    std::optional<std::string> timestamp{};
    std::optional<double> audio_start_time{};  // seconds
    std::optional<double> audio_end_time{};
    std::optional<double> duration{};
    std::optional<std::string> translation{};
    std::optional<std::string> speaker{};  // carried, never written
};

// One object per segment, "sequence_id" numbered from 0 in list order.
std::vector<nlohmann::json> serialize_segments(const std::vector<TranscriptFileSegment>& segments);

// The file's bytes for this moment.
std::string transcripts_json_text(const std::vector<TranscriptFileSegment>& segments, time::SystemTime now);

// Writes folder/transcripts.json through a hidden temporary file, fsync and a rename, so the
// old file stays whole when anything fails, a crash included.
Result<void> write_transcripts_json(const std::filesystem::path& folder,
                                    const std::vector<TranscriptFileSegment>& segments);

}  // namespace ql::recording_files
