/*
 * Serves a page of a recording's segments, the text search and the edit of one segment. The three
 * functions are independent and share no state: each makes one database call, turns a failure into
 * a message for the page, and otherwise builds the JSON answer. Paging and search also log the
 * call and its failure.
 */
#include "history/segment_commands.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/log.h"
#include "database/repositories/transcript_segment.h"
#include "common/json.h"
#include "history/transcript_search.h"

namespace ql::history {

namespace {

constexpr const char* LOG_TARGET = "app_lib::api::api";

using database::TranscriptSegmentRepository;
using Json = nlohmann::ordered_json;

}  // namespace

Result<Json> api_get_recording_segments(const database::ConnectionPool& pool, const std::string& recording_id,
                                        std::int64_t limit, std::int64_t offset,
                                        const std::optional<std::string>& source) {
    log_info(LOG_TARGET, "api_get_recording_segments called for recording_id: {}, limit: {}, offset: {}, source: {}",
             recording_id, limit, offset, json::debug_optional(source));
    auto rows = TranscriptSegmentRepository::page_for_recording(pool, recording_id, source, limit, offset);
    if (!rows) {
        log_error(LOG_TARGET, "Error retrieving segments for recording {}: {}", recording_id, rows.error().message);
        return Error{ErrorKind::Database, fmt::format("Failed to retrieve segments: {}", rows.error().message)};
    }
    const std::int64_t total = rows->total;
    // The same lower bound that the query applies to the offset, so that `end` below is counted
    // from the row where the page really starts.
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    auto page = Json::array();
    for (const auto& row : rows->rows) page.push_back(database::segment_view_json(row));
    // Counts the rows received, not the limit. With 120 rows, offset 100 and limit 50, 20 rows
    // come back, `end` is 120 and has_more is false; from offset 0 it is 50 and has_more is true.
    const std::int64_t end = start + static_cast<std::int64_t>(rows->rows.size());

    Json out;
    out["segments"] = std::move(page);
    out["total_count"] = total;
    out["has_more"] = end < total;
    return out;
}

Result<Json> api_search_transcripts(const database::ConnectionPool& pool, const std::string& query) {
    log_info(LOG_TARGET, "api_search_transcripts called with query: {}", query);
    // Deliberately unescaped: '%' and '_' typed by the user act as LIKE wildcards.
    auto hits = search_segments_like(pool, fmt::format("%{}%", query));
    if (!hits) {
        log_error(LOG_TARGET, "Error searching transcripts: {}", hits.error().message);
        return Error{ErrorKind::Database, fmt::format("Failed to search transcripts: {}", hits.error().message)};
    }
    auto results = Json::array();
    // The JSON type has no reserve of its own, so the underlying array is reached to avoid
    // regrowing it.
    results.get_ref<Json::array_t&>().reserve(hits->size());
    for (const auto& h : *hits) results.push_back(database::search_hit_json(h));
    Json out;
    out["results"] = std::move(results);
    return out;
}

Result<Json> api_update_segment_text(const database::ConnectionPool& pool, const std::string& segment_id,
                                     const std::string& text) {
    // The result is the number of rows changed. Zero means that no segment has this id, which is
    // answered as NotFound and kept apart from a database failure.
    auto changed = TranscriptSegmentRepository::update_text(pool, segment_id, text);
    if (!changed) return Error{ErrorKind::Database, fmt::format("Failed to update segment: {}", changed.error().message)};
    if (*changed == 0) return Error{ErrorKind::NotFound, fmt::format("Segment not found: {}", segment_id)};
    Json out;
    out["status"] = "success";
    return out;
}

}  // namespace ql::history
