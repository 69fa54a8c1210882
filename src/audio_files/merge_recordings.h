#pragma once
// The merge command: guards, the loading and ordering of the sources, their durations and
// offsets, the merged title, id and folder, and the removal of that folder when the merge
// fails. One merge at a time, never beside a retranscription (shared/job_slots).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio_files/merged_recording.h"
#include "common/result.h"
#include "database/repositories/recording.h"
#include "database/sqlite/connection_pool.h"

namespace ql::audio_files {

// Length of a source whose audio does not decode (one that does counts its recorded samples),
// in milliseconds: the audio's headers, else metadata.json's duration_seconds, else the row's
// duration_ms; each must be above 0.
// Error: "无法确定工程「<title>」的音频时长".
Result<std::int64_t> resolve_source_duration_ms(const std::filesystem::path& folder,
                                                const std::filesystem::path& audio_path,
                                                const database::Recording& recording);

struct SourceOffsets {
    std::vector<std::int64_t> offsets;  // running sums before each duration
    std::int64_t total_ms = 0;
};
SourceOffsets compute_source_offsets(const std::vector<std::int64_t>& durations);

// Rounds seconds × 1000 to the nearest millisecond, halves away from zero.
std::int64_t seconds_to_rounded_ms(double seconds);

// The command body. Blocking: the database, ffmpeg and the file writes.
Result<nlohmann::ordered_json> api_merge_recordings(const database::ConnectionPool& pool,
                                                    const std::vector<std::string>& recording_ids,
                                                    const std::optional<std::string>& title, bool delete_sources,
                                                    const std::optional<std::string>& marker_template,
                                                    const MergeHooks& hooks = {}, std::string_view lang = {});

}  // namespace ql::audio_files
