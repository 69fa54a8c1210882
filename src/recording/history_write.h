#pragma once
// The history row written when a recording stops: the newest recording of the meeting
// folder is reused (else one is created) and the transcript replaces its segments.
//
// Stand-in until the stop sequence lands: it takes rows already converted from the
// transcript history, and reports the outcome instead of only logging it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "database/repositories/transcript_segment.h"
#include "database/sqlite/connection_pool.h"

namespace ql::recording {

// Answers the recording id. Blocks on the pool.
Result<std::string> save_recording_to_history(const database::ConnectionPool& pool, const std::string& folder_path,
                                              const std::string& title, std::optional<std::int64_t> duration_ms,
                                              const std::vector<database::TranscriptSegmentRow>& rows);

}  // namespace ql::recording
