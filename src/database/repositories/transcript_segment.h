#pragma once
// Operations on `transcript_segments`. Every value is bound as a parameter. All functions
// block on the pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "database/date_time_utc.h"
#include "database/sqlite/connection_pool.h"
#include "database/sqlite/transaction.h"

namespace ql::database {

struct TranscriptSegmentRow {
    std::string id{};
    std::string recording_id{};
    std::string text{};
    std::int64_t start_ms = 0;
    std::optional<std::int64_t> end_ms{};
    std::optional<std::string> speaker{};
    std::optional<std::string> source{};
    std::string translation{};  // "" = none
    DateTimeUtc created_at{};
};

struct TranscriptSearchHit {
    std::string id{};
    std::string recording_id{};
    std::string title{};
    std::string text{};
    std::int64_t start_ms = 0;
};

// A search hit with its recording's created_at as stored, the first key of the order.
struct RangedSearchHit {
    TranscriptSearchHit hit;
    std::string created_at;
};

// The page form of a segment: id, text, start_ms, end_ms, speaker, source, translation.
nlohmann::ordered_json segment_view_json(const TranscriptSegmentRow& row);
// id, recording_id, title, text, start_ms.
nlohmann::ordered_json search_hit_json(const TranscriptSearchHit& hit);

// The LIKE pattern that finds `query` as plain text inside a value (escape character '\').
std::string contains_pattern(std::string_view query);

struct TranscriptSegmentRepository {
    // One transaction: deletes the recording's segments, then inserts the rows with ids
    // "{recording_id}::{row.id}". Any failure rolls back and keeps the old segments.
    static Result<void> replace_for_recording(const ConnectionPool& pool, std::string_view recording_id,
                                              const std::vector<TranscriptSegmentRow>& rows);
    // Ascending start_ms.
    static Result<std::vector<TranscriptSegmentRow>> list_for_recording(const ConnectionPool& pool,
                                                                        std::string_view recording_id);
    // One page of a recording's segments in the order of list_for_recording, only those
    // whose source equals `source` byte for byte when one is given, and how many pass that
    // filter in all. Reads only the page's rows, whatever the recording's length.
    struct SegmentPageRows {
        std::vector<TranscriptSegmentRow> rows;
        std::int64_t total = 0;
    };
    static Result<SegmentPageRows> page_for_recording(const ConnectionPool& pool, std::string_view recording_id,
                                                      const std::optional<std::string>& source, std::int64_t limit,
                                                      std::int64_t offset);
    // Rows changed (0 or 1).
    static Result<std::int64_t> update_text(const ConnectionPool& pool, std::string_view id, std::string_view text);
    // Segments whose text contains the query (ASCII case-insensitive, '%' '_' '\' literal),
    // newest recording first, then by start.
    static Result<std::vector<TranscriptSearchHit>> search(const ConnectionPool& pool, std::string_view query);

    // Statements on a caller's transaction.
    static Result<void> insert_imported_segment(Transaction& tx, std::string_view id, std::string_view recording_id,
                                                std::string_view text, std::int64_t start_ms,
                                                std::optional<std::int64_t> end_ms, DateTimeUtc created_at);
    static Result<std::int64_t> delete_offline_segments(Transaction& tx, std::string_view recording_id);
    static Result<void> insert_offline_segment(Transaction& tx, std::string_view id, std::string_view recording_id,
                                               std::string_view text, std::int64_t start_ms,
                                               std::optional<std::int64_t> end_ms,
                                               const std::optional<std::string>& speaker, DateTimeUtc created_at);
    static Result<void> insert_marker_segment(Transaction& tx, std::string_view id, std::string_view recording_id,
                                              std::string_view text, std::int64_t start_ms, std::int64_t end_ms,
                                              std::string_view source, DateTimeUtc created_at);
    // All nine columns as given.
    static Result<void> insert_segment(Transaction& tx, const TranscriptSegmentRow& row);
    // replace_for_recording on a caller's transaction: a failure leaves it to the caller to
    // roll back.
    static Result<void> replace_for_recording(Transaction& tx, std::string_view recording_id,
                                              const std::vector<TranscriptSegmentRow>& rows);

    // The smallest and largest rowid of the table; none when it is empty.
    static Result<std::optional<std::pair<std::int64_t, std::int64_t>>> rowid_bounds(Connection& conn);
    // Segments with lo <= rowid <= hi whose text is LIKE `pattern` (taken as given, no
    // escape character), newest recording first, then by start.
    static Result<std::vector<RangedSearchHit>> search_like_in_rowid_range(Connection& conn,
                                                                           std::string_view pattern,
                                                                           std::int64_t lo, std::int64_t hi);
};

// Decodes the current row of a `SELECT *` on transcript_segments.
Result<TranscriptSegmentRow> decode_segment_row(const Statement& stmt);

}  // namespace ql::database
