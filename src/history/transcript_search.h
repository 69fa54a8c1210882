#pragma once
// The transcript search: every segment whose text is LIKE a pattern, with its recording's
// title, newest recording first, then by start. The table is cut into rowid ranges scanned
// side by side on as many pooled connections as are free at once (at least one, at most
// SEARCH_MAX_CONNECTIONS or the processor count); the answer is the same as one scan's.

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "database/repositories/transcript_segment.h"
#include "database/sqlite/connection_pool.h"

namespace ql::history {

inline constexpr std::size_t SEARCH_MAX_CONNECTIONS = 4;

// Blocks. `max_connections` 0 means min(SEARCH_MAX_CONNECTIONS, processors).
Result<std::vector<database::TranscriptSearchHit>> search_segments_like(const database::ConnectionPool& pool,
                                                                        std::string_view pattern,
                                                                        std::size_t max_connections = 0);

}  // namespace ql::history
