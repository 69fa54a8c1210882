#pragma once
// Storing the transcript that the recording page shows after a stop as a history
// recording: the recording of the same meeting folder is reused (else one is created), the
// lines replace its segments and the duration is set. Blocks on the pool and the folder.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shared/record_arg.h"
#include "common/result.h"
#include "database/date_time_utc.h"
#include "database/sqlite/connection_pool.h"

namespace ql::history {

// One element of `segments` as the page sent it. Read by the command itself, so that an
// unreadable line is answered with the command's own message.
struct SegmentLine {
    nlohmann::json value;
};

// The product of `duration_seconds` and 1000, truncated toward zero and saturated; none
// when the folder's metadata.json is missing, unreadable, or holds no number there.
std::optional<std::int64_t> metadata_duration_ms(const std::string& folder_path);

// When the recording started (metadata.json's `created_at`, written at the start): the time a
// new history row of the folder is created at, rather than the moment it is saved. None when
// missing or unreadable.
std::optional<database::DateTimeUtc> metadata_start_time(const std::string& folder_path);

Result<nlohmann::ordered_json> api_save_transcript(const database::ConnectionPool& pool,
                                                   const std::string& recording_title,
                                                   const std::vector<SegmentLine>& segments,
                                                   const std::optional<std::string>& folder_path,
                                                   const std::optional<std::string>& auth_token);

// Writes `content` as the whole of `file_path` (absolute, or relative to the current folder),
// creating missing parent folders first. The bytes go through a hidden temporary file and a
// rename, so a failed write keeps any earlier file. Blocks on the disk.
Result<void> save_transcript(const std::string& file_path, const std::string& content);

}  // namespace ql::history

namespace ql::dispatch {
template <>
struct RecordArg<history::SegmentLine> {
    static constexpr std::string_view name = "RecordingSegmentInput";
    static Result<history::SegmentLine> decode(const nlohmann::json& v) { return history::SegmentLine{v}; }
};
}  // namespace ql::dispatch
