#pragma once
// The history row written when a recording stops: the newest recording of the meeting
// folder is reused (else one is created) and the live transcript replaces its segments.
// Best effort: every failure is logged and ends the write; the caller learns nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/date_time_utc.h"
#include "database/repositories/transcript_segment.h"
#include "recording_files/transcript_segment.h"

namespace ql::dispatch { class AppHandle; }

namespace ql::recording {

// Seconds to milliseconds, rounded half away from zero and saturated to the signed 64-bit
// range; NaN gives 0.
std::int64_t seconds_to_ms(double seconds);

// The largest `audio_end_time` (NaN skipped) in milliseconds; none when it is not above 0.
std::optional<std::int64_t> transcript_duration_ms(const std::vector<recording_files::TranscriptSegment>& segments);

// The row stored for one live segment (before the repository prefixes the recording id).
// `cached` supplies the translation of a segment that has none of its own.
database::TranscriptSegmentRow history_row(const recording_files::TranscriptSegment& segment,
                                           const std::string& recording_id,
                                           const std::optional<std::string>& cached);

inline constexpr const char* HISTORY_STATUS_COMPLETED = "completed";
// The recording's audio could not be saved with it.
inline constexpr const char* HISTORY_STATUS_FAILED = "failed";

// Needs the database's AppState; without it the write is skipped with an Error line. An
// empty transcript leaves the segments of a reused row as they were. The row gets `status`;
// a new row `created_at` (none: now). Blocks on the pool. False when the row or its segments
// could not be written (a full disk, a broken database).
bool save_recording_to_history(dispatch::AppHandle& app, const std::string& folder_path, const std::string& title,
                               std::optional<std::int64_t> duration_ms,
                               const std::vector<recording_files::TranscriptSegment>& segments,
                               std::string_view status = HISTORY_STATUS_COMPLETED,
                               std::optional<database::DateTimeUtc> created_at = std::nullopt);

}  // namespace ql::recording
