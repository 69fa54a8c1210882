#pragma once
// Operations on `recordings`. Every value is bound as a parameter. All functions block on
// the pool; none opens a transaction of its own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "database/date_time_utc.h"
#include "database/repositories/transcript_segment.h"
#include "database/sqlite/connection_pool.h"
#include "database/sqlite/transaction.h"

namespace ql::database {

struct Recording {
    std::string id{};
    std::string title{};
    DateTimeUtc created_at{};
    DateTimeUtc updated_at{};
    std::optional<std::int64_t> duration_ms{};
    std::optional<std::string> audio_path{};
    std::optional<std::string> folder_path{};
    std::optional<std::string> source{};
    std::optional<std::string> asr_engine{};
    std::optional<std::string> language{};
    std::optional<std::string> status{};
};

// One row of the history list as read. Valid only during the visit: the texts point into
// the statement's row. The times are in format_date_time_utc's form.
struct RecordingSummaryView {
    std::string_view id{};
    std::string_view title{};
    std::string_view created_at{};
    std::string_view updated_at{};
    std::optional<std::string_view> folder_path{};
};

struct RecordingWithSegments {
    Recording recording{};
    std::vector<TranscriptSegmentRow> segments{};  // ascending start_ms
};

// The history-list form: id, title, created_at, updated_at, and folder_path only when set.
nlohmann::ordered_json recording_summary_json(const Recording& r);

// "recording-" + a random (version 4) UUID, lower-case.
std::string new_recording_id();

struct NewRecording {
    std::string title{};
    std::optional<std::int64_t> duration_ms{};
    std::optional<std::string> audio_path{};
    std::optional<std::string> folder_path{};
    std::optional<std::string> source{};  // absent: "realtime"
    std::optional<std::string> asr_engine{};
    // The recording's own start, when it is not now (a recording saved at its stop, or
    // recovered at a later start).
    std::optional<DateTimeUtc> created_at{};
};

struct RecordingRepository {
    // Newest created_at first.
    static Result<std::vector<Recording>> list_all(const ConnectionPool& pool);
    // The history list, newest first, one row at a time; stops at the first row that does
    // not decode.
    static Result<void> visit_summaries(const ConnectionPool& pool,
                                        const std::function<void(const RecordingSummaryView&)>& visit);
    static Result<std::optional<Recording>> get(const ConnectionPool& pool, std::string_view id);
    static Result<std::optional<RecordingWithSegments>> get_with_segments(const ConnectionPool& pool,
                                                                          std::string_view id);
    // The newest row whose folder_path equals the text exactly.
    static Result<std::optional<Recording>> find_by_folder_path(const ConnectionPool& pool,
                                                                std::string_view folder_path);
    // Answers the new id; status 'completed', language NULL, updated_at = now, created_at = the
    // given start or now.
    static Result<std::string> create(const ConnectionPool& pool, const NewRecording& fields);
    // True when a row changed.
    static Result<bool> update_title(const ConnectionPool& pool, std::string_view id, std::string_view title);
    static Result<void> update_duration(const ConnectionPool& pool, std::string_view id, std::int64_t duration_ms);
    static Result<void> update_status(const ConnectionPool& pool, std::string_view id, std::string_view status);
    // True when a row was deleted; its segments go with it (cascade). `delete` in the design.
    static Result<bool> remove(const ConnectionPool& pool, std::string_view id);

    // Statements on a caller's transaction.
    static Result<void> insert_imported(Transaction& tx, std::string_view id, std::string_view title,
                                        DateTimeUtc created_at, DateTimeUtc updated_at, std::int64_t duration_ms,
                                        std::string_view folder_path);
    static Result<void> insert_merged(Transaction& tx, std::string_view id, std::string_view title,
                                      DateTimeUtc created_at, DateTimeUtc updated_at, std::int64_t duration_ms,
                                      std::string_view audio_path, std::string_view folder_path,
                                      const std::optional<std::string>& asr_engine,
                                      const std::optional<std::string>& language);
    static Result<void> complete_offline(Transaction& tx, std::int64_t duration_ms, DateTimeUtc updated_at,
                                         std::string_view id);
    // The pool operations of the same names, on a caller's transaction.
    static Result<std::optional<Recording>> find_by_folder_path(Transaction& tx, std::string_view folder_path);
    static Result<std::string> create(Transaction& tx, const NewRecording& fields);
    static Result<bool> update_title(Transaction& tx, std::string_view id, std::string_view title);
    static Result<void> update_duration(Transaction& tx, std::string_view id, std::int64_t duration_ms);
};

Result<Recording> decode_recording_row(const Statement& stmt);

}  // namespace ql::database
