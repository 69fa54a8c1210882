/*
 * Stores, pages and searches the transcript segments of recordings, and turns rows into JSON.
 * Reads step a statement and decode each row by column name, and the first column that fails ends
 * the whole read with its error. Functions taking a pool get their own connection, while those
 * taking a Transaction or Connection work inside the caller's, and the caller must commit. Inserts
 * differ mainly in which source they write, and that value later decides what a page filter shows
 * and what delete_offline_segments removes.
 */
#include "database/repositories/transcript_segment.h"

#include <algorithm>

#include "database/repositories/row_decoder.h"

namespace ql::database {

namespace {

// The columns both segment searches select first, by name.
TranscriptSearchHit decode_search_hit(RowDecoder& row, Decode& d) {
    // Braced initializers run from top to bottom, so d keeps the error of the first bad column in
    // this order. A failed field is left as an empty value, so the caller must check d.error()
    // before using the hit.
    return {
        .id = d(row.text("id")),
        .recording_id = d(row.text("recording_id")),
        .title = d(row.text("title")),
        .text = d(row.text("text")),
        .start_ms = d(row.int64("start_ms")),
    };
}

}  // namespace

// Absent optionals are written as null rather than dropped, so each key is present in every
// object. The recording id and creation time are left out of the view.
nlohmann::ordered_json segment_view_json(const TranscriptSegmentRow& row) {
    nlohmann::ordered_json j;
    j["id"] = row.id;
    j["text"] = row.text;
    j["start_ms"] = row.start_ms;
    j["end_ms"] = row.end_ms ? nlohmann::ordered_json(*row.end_ms) : nlohmann::ordered_json(nullptr);
    j["speaker"] = row.speaker ? nlohmann::ordered_json(*row.speaker) : nlohmann::ordered_json(nullptr);
    j["source"] = row.source ? nlohmann::ordered_json(*row.source) : nlohmann::ordered_json(nullptr);
    j["translation"] = row.translation;
    return j;
}

nlohmann::ordered_json search_hit_json(const TranscriptSearchHit& hit) {
    nlohmann::ordered_json j;
    j["id"] = hit.id;
    j["recording_id"] = hit.recording_id;
    j["title"] = hit.title;
    j["text"] = hit.text;
    j["start_ms"] = hit.start_ms;
    return j;
}

// Builds a LIKE pattern that finds the query anywhere in a text, with wildcards in the query taken
// literally: 50%_a becomes %50\%\_a%. The backslashes work only in a LIKE that declares ESCAPE
// '\', as search does. An empty query gives %%, which matches every text that is not NULL.
std::string contains_pattern(std::string_view query) {
    std::string pattern = "%";
    for (char c : query) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

// Looks columns up by name, so it works with SELECT * whatever the column order, but all nine must
// be in the result. Only end_ms, speaker and source may be NULL; a NULL in another column fails
// the row.
Result<TranscriptSegmentRow> decode_segment_row(const Statement& stmt) {
    RowDecoder row(stmt);
    Decode d;
    TranscriptSegmentRow r{
        .id = d(row.text("id")),
        .recording_id = d(row.text("recording_id")),
        .text = d(row.text("text")),
        .start_ms = d(row.int64("start_ms")),
        .end_ms = d(row.optional_int64("end_ms")),
        .speaker = d(row.optional_text("speaker")),
        .source = d(row.optional_text("source")),
        .translation = d(row.text("translation")),
        .created_at = d(row.date_time("created_at")),
    };
    // Checked once after all reads, since a failed read only leaves a default value in its field.
    if (d.error()) return *d.error();
    return r;
}

namespace {

// Every row the statement still gives, in its order.
Result<std::vector<TranscriptSegmentRow>> collect_segment_rows(Statement& stmt) {
    // The list is all or nothing: an error on a later row discards the rows already gathered.
    std::vector<TranscriptSegmentRow> out;
    for (;;) {
        auto more = stmt.step();
        if (!more) return more.error();
        if (!*more) break;
        auto row = decode_segment_row(stmt);
        if (!row) return row.error();
        out.push_back(std::move(*row));
    }
    return out;
}

}  // namespace

// Runs the transactional overload in a transaction of its own. The commit is reached only when the
// delete and every insert succeeded.
Result<void> TranscriptSegmentRepository::replace_for_recording(const ConnectionPool& pool,
                                                                std::string_view recording_id,
                                                                const std::vector<TranscriptSegmentRow>& rows) {
    auto tx = Transaction::begin(pool);
    if (!tx) return tx.error();
    if (auto r = replace_for_recording(*tx, recording_id, rows); !r) return r;
    return tx->commit();
}

Result<std::vector<TranscriptSegmentRow>> TranscriptSegmentRepository::list_for_recording(
    const ConnectionPool& pool, std::string_view recording_id) {
    auto conn = pool.acquire();
    if (!conn) return conn.error();
    // rowid settles equal starts, so the whole list and its pages agree.
    auto stmt = (*conn)->prepare(
        "SELECT * FROM transcript_segments WHERE recording_id = ? ORDER BY start_ms ASC, rowid ASC");
    if (!stmt) return stmt.error();
    if (auto b = stmt->bind_all(recording_id); !b) return b.error();
    return collect_segment_rows(*stmt);
}

Result<TranscriptSegmentRepository::SegmentPageRows> TranscriptSegmentRepository::page_for_recording(
    const ConnectionPool& pool, std::string_view recording_id, const std::optional<std::string>& source,
    std::int64_t limit, std::int64_t offset) {
    auto conn = pool.acquire();
    if (!conn) return conn.error();
    // ?2 NULL: no filter. A negative limit means "no limit" to SQLite, so it is clamped first.
    constexpr const char* filter = "WHERE recording_id = ?1 AND (?2 IS NULL OR source = ?2)";
    SegmentPageRows page;
    {
        // Counts with the same filter text as the page query, so total is the number of rows that
        // paging can reach. ?2 occurs twice in the filter but is bound once. The block ends this
        // statement before the page query is prepared.
        auto count = (*conn)->prepare(std::string("SELECT COUNT(*) FROM transcript_segments ") + filter);
        if (!count) return count.error();
        if (auto b = count->bind_all(recording_id, source); !b) return b.error();
        auto row = count->step();
        if (!row) return row.error();
        if (*row) page.total = count->int64(0);
    }
    // A page past the end still reports the total. With total 40 and limit 20, offset 20 goes on
    // to read rows, while offset 40 returns here with none. This return also keeps a zero or
    // negative limit away from the LIMIT clause.
    if (limit <= 0 || offset >= page.total) return page;
    auto stmt = (*conn)->prepare(std::string("SELECT * FROM transcript_segments ") + filter +
                                 " ORDER BY start_ms ASC, rowid ASC LIMIT ?3 OFFSET ?4");
    if (!stmt) return stmt.error();
    // A negative offset passes the check above and is read as 0, the first page.
    if (auto b = stmt->bind_all(recording_id, source, limit, std::max<std::int64_t>(offset, 0)); !b) return b.error();
    auto rows = collect_segment_rows(*stmt);
    if (!rows) return rows.error();
    page.rows = std::move(*rows);
    return page;
}

// The result is the number of changed rows, so 0 means that no segment has this id. The id must be
// the stored one, including the prefix that replace_for_recording adds.
Result<std::int64_t> TranscriptSegmentRepository::update_text(const ConnectionPool& pool, std::string_view id,
                                                              std::string_view text) {
    return pool.execute("UPDATE transcript_segments SET text = ? WHERE id = ?", text, id);
}

// Finds the query as a substring, newest recording first and by start time within it. SQLite's
// LIKE by default ignores case for ASCII letters only. The inner join drops segments whose
// recording row is gone, and the number of hits is not limited.
Result<std::vector<TranscriptSearchHit>> TranscriptSegmentRepository::search(const ConnectionPool& pool,
                                                                             std::string_view query) {
    auto conn = pool.acquire();
    if (!conn) return conn.error();
    auto stmt = (*conn)->prepare(
        "SELECT s.id, s.recording_id, r.title, s.text, s.start_ms FROM transcript_segments s "
        "JOIN recordings r ON r.id = s.recording_id "
        "WHERE s.text LIKE ? ESCAPE '\\' ORDER BY r.created_at DESC, s.start_ms ASC");
    if (!stmt) return stmt.error();
    if (auto b = stmt->bind_all(contains_pattern(query)); !b) return b.error();
    std::vector<TranscriptSearchHit> out;
    for (;;) {
        auto more = stmt->step();
        if (!more) return more.error();
        if (!*more) break;
        RowDecoder row(*stmt);
        // A fresh collector for each row, because an error once stored in it is never cleared.
        Decode d;
        TranscriptSearchHit hit = decode_search_hit(row, d);
        if (d.error()) return *d.error();
        out.push_back(std::move(hit));
    }
    return out;
}

// Speaker and translation are not named in the insert, so they take the defaults of their columns.
Result<void> TranscriptSegmentRepository::insert_imported_segment(Transaction& tx, std::string_view id,
                                                                  std::string_view recording_id,
                                                                  std::string_view text, std::int64_t start_ms,
                                                                  std::optional<std::int64_t> end_ms,
                                                                  DateTimeUtc created_at) {
    return ok_or(tx->execute(
        "INSERT INTO transcript_segments (id, recording_id, text, start_ms, end_ms, source, created_at) "
        "VALUES (?, ?, ?, ?, ?, 'import', ?)",
        id, recording_id, text, start_ms, end_ms, format_date_time_utc(created_at)));
}

// Removes only the rows that insert_offline_segment writes; imported, marker and other segments of
// the recording stay. Calling it before those inserts in one transaction swaps an old offline
// result for a new one in a single step. The source literal must stay the same in both functions.
Result<std::int64_t> TranscriptSegmentRepository::delete_offline_segments(Transaction& tx,
                                                                          std::string_view recording_id) {
    return tx->execute("DELETE FROM transcript_segments WHERE recording_id = ? AND source = 'offline_asr'",
                       recording_id);
}

Result<void> TranscriptSegmentRepository::insert_offline_segment(Transaction& tx, std::string_view id,
                                                                 std::string_view recording_id,
                                                                 std::string_view text, std::int64_t start_ms,
                                                                 std::optional<std::int64_t> end_ms,
                                                                 const std::optional<std::string>& speaker,
                                                                 DateTimeUtc created_at) {
    return ok_or(tx->execute(
        "INSERT INTO transcript_segments (id, recording_id, text, start_ms, end_ms, speaker, source, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, 'offline_asr', ?)",
        id, recording_id, text, start_ms, end_ms, speaker, format_date_time_utc(created_at)));
}

// Unlike the import and offline inserts, this one takes the source from the caller and requires an
// end time. Speaker and translation are written explicitly instead of being left to column
// defaults.
Result<void> TranscriptSegmentRepository::insert_marker_segment(Transaction& tx, std::string_view id,
                                                                std::string_view recording_id,
                                                                std::string_view text, std::int64_t start_ms,
                                                                std::int64_t end_ms, std::string_view source,
                                                                DateTimeUtc created_at) {
    return ok_or(tx->execute(
        "INSERT INTO transcript_segments (id, recording_id, text, start_ms, end_ms, speaker, source, translation, "
        "created_at) VALUES (?, ?, ?, ?, ?, NULL, ?, '', ?)",
        id, recording_id, text, start_ms, end_ms, source, format_date_time_utc(created_at)));
}

// Writes the row as it stands: the id gets no prefix and an absent source is not replaced by
// "realtime", both unlike replace_for_recording.
Result<void> TranscriptSegmentRepository::insert_segment(Transaction& tx, const TranscriptSegmentRow& row) {
    return ok_or(tx->execute(
        "INSERT INTO transcript_segments (id, recording_id, text, start_ms, end_ms, speaker, source, translation, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        row.id, row.recording_id, row.text, row.start_ms, row.end_ms, row.speaker, row.source, row.translation,
        format_date_time_utc(row.created_at)));
}

// Deletes the recording's segments whatever their source, then inserts the given ones, so an empty
// list simply clears the recording. The recording_id argument is used for every row, and the field
// of that name in the rows is ignored.
Result<void> TranscriptSegmentRepository::replace_for_recording(Transaction& tx, std::string_view recording_id,
                                                                const std::vector<TranscriptSegmentRow>& rows) {
    if (auto r = tx->execute("DELETE FROM transcript_segments WHERE recording_id = ?", recording_id); !r)
        return r.error();
    // Prepared once and reused for every row, which spares parsing the SQL again for each segment.
    auto insert = tx->prepare(
        "INSERT INTO transcript_segments (id, recording_id, text, start_ms, end_ms, speaker, source, translation, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert) return insert.error();
    std::string stored_id;
    for (const auto& row : rows) {
        // The recording id is put in front so that two recordings can use the same segment ids:
        // row 7 of recording r1 is stored as r1::7. Rows must therefore come with bare ids, as one
        // read back from the table would turn into r1::r1::7.
        stored_id.assign(recording_id);
        stored_id += "::";
        stored_id += row.id;
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
        // must come before bind_all.
        insert->reset();
        // A row without a source takes the column's default.
        auto b = insert->bind_all(stored_id, recording_id, row.text, row.start_ms, row.end_ms, row.speaker,
                                  row.source ? std::string_view(*row.source) : std::string_view("realtime"),
                                  row.translation, format_date_time_utc(row.created_at));
        if (!b) return b.error();
        if (auto r = insert->execute(); !r) return r.error();
    }
    return {};
}

// Gives the lowest and highest rowid over all recordings, from which a caller can cut ranges for
// search_like_in_rowid_range. Rowids between them may be missing, so the span is not a row count.
Result<std::optional<std::pair<std::int64_t, std::int64_t>>> TranscriptSegmentRepository::rowid_bounds(
    Connection& conn) {
    using Bounds = std::optional<std::pair<std::int64_t, std::int64_t>>;
    auto stmt = conn.prepare("SELECT min(rowid), max(rowid) FROM transcript_segments");
    if (!stmt) return stmt.error();
    auto row = stmt->step();
    if (!row) return row.error();
    // An aggregate without GROUP BY returns a row even for an empty table, with NULL in both
    // columns, so the NULL checks are what detect that case.
    if (!*row || stmt->is_null(0) || stmt->is_null(1)) return Bounds{};
    return Bounds(std::pair{stmt->int64(0), stmt->int64(1)});
}

// Searches one slice of the table. Both ends are inclusive, so bounds 1 to 2500 split into 1-1000,
// 1001-2000 and 2001-2500 without overlap. The pattern is bound as given, and with no ESCAPE
// clause a backslash in it is an ordinary character. Hits are sorted only within the slice.
Result<std::vector<RangedSearchHit>> TranscriptSegmentRepository::search_like_in_rowid_range(
    Connection& conn, std::string_view pattern, std::int64_t lo, std::int64_t hi) {
    // CROSS JOIN keeps the segments as the outer loop, so the rowid range bounds the scan.
    auto stmt = conn.prepare(
        "SELECT s.id, s.recording_id, r.title, s.text, s.start_ms, r.created_at FROM transcript_segments s "
        "CROSS JOIN recordings r ON r.id = s.recording_id "
        "WHERE s.rowid BETWEEN ? AND ? AND s.text LIKE ? ORDER BY r.created_at DESC, s.start_ms ASC");
    if (!stmt) return stmt.error();
    if (auto b = stmt->bind_all(lo, hi, pattern); !b) return b.error();
    std::vector<RangedSearchHit> out;
    for (;;) {
        auto more = stmt->step();
        if (!more) return more.error();
        if (!*more) break;
        RowDecoder row(*stmt);
        Decode d;
        // created_at is read by position, so it must stay sixth in the SELECT. It is kept as
        // stored text, and NULL becomes an empty string instead of an error. Having it beside the
        // hit lets results of several slices be merged by recording time.
        RangedSearchHit h{
            .hit = decode_search_hit(row, d),
            .created_at = stmt->is_null(5) ? std::string() : stmt->text(5),
        };
        if (d.error()) return *d.error();
        out.push_back(std::move(h));
    }
    return out;
}

}  // namespace ql::database
