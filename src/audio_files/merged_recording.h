#pragma once
// The work of a merge once its sources are loaded, ordered and timed and the merged folder
// exists: the joined audio, the merged row and every source's segments shifted onto the
// joined time line (a marker line before each source after the first) in one transaction,
// the folder's files, and on request the removal of the sources.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "database/repositories/recording.h"
#include "database/sqlite/connection_pool.h"
#include "persistence/ffmpeg/ffmpeg_location.h"
#include "recording_files/transcripts_file.h"
#include "runtime/cancel_flag.h"

namespace ql::audio_files {

inline constexpr const char* DEFAULT_MARKER_TEMPLATE = "—— 第 {n} 段会议「{title}」，原开始时间 {time} ——";

struct MergeSource {
    database::RecordingWithSegments recording;
    std::filesystem::path audio_path;
    std::int64_t duration_ms = 0;
    std::uint64_t keep_samples = 0;  // of the audio file, at its rate; 0: all it decodes to
};

struct MergeJob {
    std::vector<MergeSource> sources;  // merge order
    std::vector<std::int64_t> offsets;
    std::int64_t total_ms = 0;
    std::string id;
    std::string title;
    std::filesystem::path folder;
    std::filesystem::path audio_path;
    std::string marker_template;
    bool delete_sources = false;
    std::filesystem::path recordings_folder;  // sources are removed only from directly inside it
    runtime::CancelFlag cancel{};             // set by the exit: the join is killed, nothing is written
};

struct MergeHooks {
    persistence::FfmpegLocator ffmpeg{};  // empty: FFMPEG_PATH
    // Runs on the open transaction right before the commit; for tests.
    std::function<void(database::Transaction&)> before_commit{};
};

// Every "{n}", then every "{title}", then every "{time}" replaced, in that order.
std::string render_marker_template(const std::string& tmpl, std::uint64_t n, const std::string& title,
                                   const std::string& time);

Result<void> write_merged_metadata(const std::filesystem::path& folder, const std::string& id,
                                   const std::string& title, const std::string& created_at,
                                   double duration_seconds, const std::vector<std::string>& merged_from);
Result<void> write_merged_transcripts_offline(const std::filesystem::path& folder,
                                              const std::vector<recording_files::TranscriptFileSegment>& records);

// The new row as the command answers it. Errors are the failure texts (join, database);
// after the commit nothing fails any more. Blocking.
Result<nlohmann::ordered_json> run_merge(const MergeJob& job, const database::ConnectionPool& pool,
                                         const MergeHooks& hooks = {});

}  // namespace ql::audio_files
