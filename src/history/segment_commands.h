#pragma once
// Single transcript segments: one page of a recording's segments, the search over every
// recording, and the edit of one segment's text. Every function blocks on the pool; errors
// are the texts answered to the page.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "database/sqlite/connection_pool.h"

namespace ql::history {

// `segments` from max(offset, 0), at most max(limit, 0) of them, after keeping only the
// rows whose source equals `source` byte for byte (all rows without one).
Result<nlohmann::ordered_json> api_get_recording_segments(const database::ConnectionPool& pool,
                                                          const std::string& recording_id, std::int64_t limit,
                                                          std::int64_t offset,
                                                          const std::optional<std::string>& source);
// The query goes into "%…%" unchanged: '%' and '_' in it are wildcards.
Result<nlohmann::ordered_json> api_search_transcripts(const database::ConnectionPool& pool, const std::string& query);
Result<nlohmann::ordered_json> api_update_segment_text(const database::ConnectionPool& pool,
                                                       const std::string& segment_id, const std::string& text);

}  // namespace ql::history
