/*
 * Reads and writes rows of the recordings table. Full rows pass through decode_recording_row into
 * owning Recording values, while visit_summaries hands out views of one row at a time for the
 * history list. Overloads taking a pool work on their own, and those taking a Transaction use the
 * caller's connection, so their changes last only if the caller commits. Times are written through
 * format_date_time_utc, and since ORDER BY compares them as text, the newest-first order depends
 * on that common form.
 */
#include "database/repositories/recording.h"

#include <uuid/uuid.h>

#include "common/log.h"
#include "database/sqlite/database_error.h"
#include "database/repositories/row_decoder.h"

namespace ql::database {

namespace {

constexpr const char* LOG_TARGET = "app_lib::database::repositories::recording";

// Runs a query on a given connection and decodes every row. One row that fails to decode fails the
// whole call, and the rows read before it are dropped.
template <class... Args>
Result<std::vector<Recording>> query_recordings_on(Connection& conn, std::string_view sql, const Args&... args) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return stmt.error();
    if (auto b = stmt->bind_all(args...); !b) return b.error();
    std::vector<Recording> out;
    for (;;) {
        auto more = stmt->step();
        if (!more) return more.error();
        if (!*more) break;
        auto row = decode_recording_row(*stmt);
        if (!row) return row.error();
        out.push_back(std::move(*row));
    }
    return out;
}

// The connection is held until all rows are decoded; the results own their strings and outlive it.
template <class... Args>
Result<std::vector<Recording>> query_recordings(const ConnectionPool& pool, std::string_view sql,
                                                const Args&... args) {
    auto conn = pool.acquire();
    if (!conn) return conn.error();
    return query_recordings_on(**conn, sql, args...);
}

// An equals comparison matches no NULL, so recordings without a folder are never found by this.
constexpr std::string_view FIND_BY_FOLDER_SQL =
    "SELECT * FROM recordings WHERE folder_path = ? ORDER BY created_at DESC LIMIT 1";
// Eleven columns but nine placeholders, because language and status are fixed in the text. The
// arguments in create_on must keep the column order.
constexpr std::string_view CREATE_SQL =
    "INSERT INTO recordings (id, title, created_at, updated_at, duration_ms, audio_path, folder_path, source, "
    "asr_engine, language, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, 'completed')";
constexpr std::string_view UPDATE_TITLE_SQL = "UPDATE recordings SET title = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view UPDATE_DURATION_SQL = "UPDATE recordings SET duration_ms = ?, updated_at = ? WHERE id = ?";

// The clock is read once, so a recording without a given start gets exactly equal created_at and
// updated_at.
Result<std::string> create_on(Connection& conn, const NewRecording& f) {
    std::string id = new_recording_id();
    std::string now = format_date_time_utc(now_utc());
    const std::string created = f.created_at ? format_date_time_utc(*f.created_at) : now;
    // The default must be supplied here: the schema's DEFAULT applies only when a column is left
    // out of the INSERT, and a bound NULL would break its NOT NULL rule.
    auto r = conn.execute(CREATE_SQL, id, f.title, created, now, f.duration_ms, f.audio_path, f.folder_path,
                          f.source ? std::string_view(*f.source) : std::string_view("realtime"), f.asr_engine);
    if (!r) return r.error();
    return id;
}

// SQLite values carry their own type, so a time may arrive as text, as Unix seconds or as a Julian
// day. Integer 0 and real 2440587.5 both mean the start of 1970 in UTC. NULL and blobs are errors.
Result<DateTimeUtc> date_time_at(const Statement& stmt, int i, std::string_view column) {
    switch (stmt.column_type(i)) {
        case ColumnType::Text:
            if (auto t = parse_date_time_utc(stmt.text(i))) return *t;
            return decode_error(column, "not a date-time: '" + stmt.text(i) + "'");
        case ColumnType::Integer: return from_unix_seconds(stmt.int64(i));
        case ColumnType::Real: return from_julian_day(stmt.real(i));
        default: return decode_error(column, "expected a date-time");
    }
}

// Keeps three outcomes apart: a failed query stays an error, no rows becomes an empty optional,
// and otherwise the first row is moved out. The query's ORDER BY decides which row is first.
Result<std::optional<Recording>> first_of(Result<std::vector<Recording>> rows) {
    if (!rows) return rows.error();
    if (rows->empty()) return std::optional<Recording>{};
    return std::optional<Recording>(std::move(rows->front()));
}

}  // namespace

// An ordered_json keeps the keys in the order they are assigned here.
nlohmann::ordered_json recording_summary_json(const Recording& r) {
    nlohmann::ordered_json j;
    j["id"] = r.id;
    j["title"] = r.title;
    j["created_at"] = format_date_time_utc(r.created_at);
    j["updated_at"] = format_date_time_utc(r.updated_at);
    if (r.folder_path) j["folder_path"] = *r.folder_path;
    return j;
}

std::string new_recording_id() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    // 36 characters of UUID text plus the terminating zero. With the ten-character prefix an id is
    // 46 characters long.
    char text[37];
    uuid_unparse_lower(uuid, text);
    return std::string("recording-") + text;
}

// Looks columns up by name, so it suits SELECT * but needs every column named here in the result.
Result<Recording> decode_recording_row(const Statement& stmt) {
    RowDecoder row(stmt);
    Decode d;
    // These three are read ahead of the others because created_at may have to borrow from
    // updated_at. If both times are unreadable, the row fails.
    auto id = row.text("id");
    auto updated = row.date_time("updated_at");
    auto created = row.date_time("created_at");
    // A creation time that does not parse must not hide the meeting: the row is shown at its
    // last change instead, and the stored value is left as it is.
    if (!created && updated) {
        // The id may itself have failed to decode, hence the question mark.
        log_warn(LOG_TARGET, "recording '{}': {}; shown at its updated_at", id ? *id : std::string("?"),
                 created.error().message);
        created = *updated;
    }
    Recording r{
        .id = d(std::move(id)),
        .title = d(row.text("title")),
        .created_at = d(std::move(created)),
        .updated_at = d(std::move(updated)),
        .duration_ms = d(row.optional_int64("duration_ms")),
        .audio_path = d(row.optional_text("audio_path")),
        .folder_path = d(row.optional_text("folder_path")),
        .source = d(row.optional_text("source")),
        .asr_engine = d(row.optional_text("asr_engine")),
        .language = d(row.optional_text("language")),
        .status = d(row.optional_text("status")),
    };
    // Errors met while unwrapping the fields are collected in d and tested once here, so a partly
    // filled Recording is never returned.
    if (d.error()) return *d.error();
    return r;
}

// Strict, unlike visit_summaries: a single undecodable row makes the whole list an error.
Result<std::vector<Recording>> RecordingRepository::list_all(const ConnectionPool& pool) {
    return query_recordings(pool, "SELECT * FROM recordings ORDER BY created_at DESC");
}

// Walks the history list without building Recording objects. The connection and the open statement
// are held while visit runs, so a slow callback keeps both busy, and it must copy any text it
// wants to keep.
Result<void> RecordingRepository::visit_summaries(const ConnectionPool& pool,
                                                  const std::function<void(const RecordingSummaryView&)>& visit) {
    auto conn = pool.acquire();
    if (!conn) return conn.error();
    // Fixed column positions: no lookup by name per row.
    auto stmt = (*conn)->prepare(
        "SELECT id, title, created_at, updated_at, folder_path FROM recordings ORDER BY created_at DESC");
    if (!stmt) return stmt.error();
    // A time already in the written form is passed on as stored; only others are parsed and
    // written again, into these buffers.
    std::string created_text, updated_text;
    // The returned view points either into the current row or into scratch, so it lasts until the
    // next step or the next write to that buffer. Both times of a row are needed together, which
    // is why each has its own buffer.
    auto time_text = [&](int i, std::string_view column, std::string& scratch) -> Result<std::string_view> {
        if (stmt->column_type(i) == ColumnType::Text) {
            const std::string_view stored = stmt->text_view(i);
            if (is_formatted_date_time_utc(stored)) return stored;
        }
        auto t = date_time_at(*stmt, i, column);
        if (!t) return t.error();
        scratch = format_date_time_utc(*t);
        return std::string_view(scratch);
    };
    // Numbers and blobs are refused, not converted to text.
    auto required_text = [&](int i, std::string_view column) -> Result<std::string_view> {
        switch (stmt->column_type(i)) {
            case ColumnType::Text: return stmt->text_view(i);
            case ColumnType::Null: return decode_error(column, "expected TEXT, found NULL");
            default: return decode_error(column, "expected TEXT");
        }
    };
    // One row that cannot be read is logged and left out; it must not hide the others.
    auto skip = [&](std::string_view id, const Error& why) {
        log_error(LOG_TARGET, "recording row '{}' left out of the list: {}", id, why.message);
    };
    for (;;) {
        auto more = stmt->step();
        // A failing step ends the walk with an error, but rows already passed to visit are not
        // taken back.
        if (!more) return more.error();
        if (!*more) break;
        auto id = required_text(0, "id");
        if (!id) {
            skip("?", id.error());
            continue;
        }
        auto title = required_text(1, "title");
        if (!title) {
            skip(*id, title.error());
            continue;
        }
        // Read before created_at, which falls back on it. A row whose updated_at is unreadable is
        // left out even if its created_at is good.
        auto updated = time_text(3, "updated_at", updated_text);
        if (!updated) {
            skip(*id, updated.error());
            continue;
        }
        auto created = time_text(2, "created_at", created_text);
        if (!created) {
            log_warn(LOG_TARGET, "recording '{}': {}; listed at its updated_at", *id, created.error().message);
            // Copies only the view, so both members then show the same text, which stays valid
            // through the visit.
            created = *updated;
        }
        RecordingSummaryView row{.id = *id, .title = *title, .created_at = *created, .updated_at = *updated};
        // NULL is normal and leaves the member empty. The continue in the default case belongs to
        // the for loop, so a row with a non-text folder never reaches visit.
        switch (stmt->column_type(4)) {
            case ColumnType::Null: break;
            case ColumnType::Text: row.folder_path = stmt->text_view(4); break;
            default: skip(*id, decode_error("folder_path", "expected TEXT")); continue;
        }
        visit(row);
    }
    return {};
}

// The id is the primary key, so there is at most one row.
Result<std::optional<Recording>> RecordingRepository::get(const ConnectionPool& pool, std::string_view id) {
    return first_of(query_recordings(pool, "SELECT * FROM recordings WHERE id = ?", id));
}

Result<std::optional<RecordingWithSegments>> RecordingRepository::get_with_segments(const ConnectionPool& pool,
                                                                                   std::string_view id) {
    auto rec = get(pool, id);
    if (!rec) return rec.error();
    // An unknown id is an empty answer, not an error, and the segments are then not queried.
    if (!*rec) return std::optional<RecordingWithSegments>{};
    auto segments = TranscriptSegmentRepository::list_for_recording(pool, id);
    if (!segments) return segments.error();
    return std::optional<RecordingWithSegments>(RecordingWithSegments{std::move(**rec), std::move(*segments)});
}

// Uses the same statement as FIND_BY_FOLDER_SQL in the Transaction overload; a change to one
// belongs in both.
Result<std::optional<Recording>> RecordingRepository::find_by_folder_path(const ConnectionPool& pool,
                                                                          std::string_view folder_path) {
    return first_of(query_recordings(
        pool, "SELECT * FROM recordings WHERE folder_path = ? ORDER BY created_at DESC LIMIT 1", folder_path));
}

// Follows the same rules as create_on, with its own copy of the statement, so a new column has to
// be added in both places.
Result<std::string> RecordingRepository::create(const ConnectionPool& pool, const NewRecording& f) {
    std::string id = new_recording_id();
    std::string now = format_date_time_utc(now_utc());
    const std::string created = f.created_at ? format_date_time_utc(*f.created_at) : now;
    auto r = pool.execute(
        "INSERT INTO recordings (id, title, created_at, updated_at, duration_ms, audio_path, folder_path, source, "
        "asr_engine, language, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, 'completed')",
        id, f.title, created, now, f.duration_ms, f.audio_path, f.folder_path,
        f.source ? std::string_view(*f.source) : std::string_view("realtime"), f.asr_engine);
    if (!r) return r.error();
    return id;
}

Result<bool> RecordingRepository::update_title(const ConnectionPool& pool, std::string_view id,
                                               std::string_view title) {
    auto r = pool.execute("UPDATE recordings SET title = ?, updated_at = ? WHERE id = ?", title,
                          format_date_time_utc(now_utc()), id);
    if (!r) return r.error();
    // SQLite counts matched rows, so writing the title a recording already has still answers true;
    // an unknown id answers false and is not an error.
    return *r > 0;
}

// The row count is dropped, so an unknown id looks like success.
Result<void> RecordingRepository::update_duration(const ConnectionPool& pool, std::string_view id,
                                                  std::int64_t duration_ms) {
    return ok_or(pool.execute("UPDATE recordings SET duration_ms = ?, updated_at = ? WHERE id = ?", duration_ms,
                              format_date_time_utc(now_utc()), id));
}

// The text is stored unchecked, and the schema has no constraint on it. The values written
// elsewhere here are 'pending' and 'completed'.
Result<void> RecordingRepository::update_status(const ConnectionPool& pool, std::string_view id,
                                                std::string_view status) {
    return ok_or(pool.execute("UPDATE recordings SET status = ?, updated_at = ? WHERE id = ?", status,
                              format_date_time_utc(now_utc()), id));
}

// The segments are removed by the schema's ON DELETE CASCADE, which SQLite carries out only on
// connections with foreign keys switched on.
Result<bool> RecordingRepository::remove(const ConnectionPool& pool, std::string_view id) {
    auto r = pool.execute("DELETE FROM recordings WHERE id = ?", id);
    if (!r) return r.error();
    return *r > 0;
}

// The audio path, engine and language are not named and so stay NULL. The row starts as 'pending',
// and complete_offline can later mark it completed. An id already in the table fails on the
// primary key.
Result<void> RecordingRepository::insert_imported(Transaction& tx, std::string_view id, std::string_view title,
                                                  DateTimeUtc created_at, DateTimeUtc updated_at,
                                                  std::int64_t duration_ms, std::string_view folder_path) {
    return ok_or(tx->execute(
        "INSERT INTO recordings (id, title, created_at, updated_at, duration_ms, folder_path, source, status) "
        "VALUES (?, ?, ?, ?, ?, ?, 'import', 'pending')",
        id, title, format_date_time_utc(created_at), format_date_time_utc(updated_at), duration_ms, folder_path));
}

// Unlike create, it takes the id and both times from the caller and can store a language. Source
// and status are fixed, so the row counts as a finished realtime recording at once.
Result<void> RecordingRepository::insert_merged(Transaction& tx, std::string_view id, std::string_view title,
                                                DateTimeUtc created_at, DateTimeUtc updated_at,
                                                std::int64_t duration_ms, std::string_view audio_path,
                                                std::string_view folder_path,
                                                const std::optional<std::string>& asr_engine,
                                                const std::optional<std::string>& language) {
    return ok_or(tx->execute(
        "INSERT INTO recordings (id, title, created_at, updated_at, duration_ms, audio_path, folder_path, source, "
        "asr_engine, language, status) VALUES (?, ?, ?, ?, ?, ?, ?, 'realtime', ?, ?, 'completed')",
        id, title, format_date_time_utc(created_at), format_date_time_utc(updated_at), duration_ms, audio_path,
        folder_path, asr_engine, language));
}

// The id comes last in the signature, in the order of the placeholders. The change time is the
// caller's, not the clock's, and the previous status is not checked.
Result<void> RecordingRepository::complete_offline(Transaction& tx, std::int64_t duration_ms, DateTimeUtc updated_at,
                                                   std::string_view id) {
    return ok_or(tx->execute("UPDATE recordings SET duration_ms = ?, updated_at = ?, status = 'completed' WHERE id = ?",
                             duration_ms, format_date_time_utc(updated_at), id));
}

// Reads on the transaction's own connection, so it also sees rows the caller has inserted but not
// yet committed.
Result<std::optional<Recording>> RecordingRepository::find_by_folder_path(Transaction& tx,
                                                                          std::string_view folder_path) {
    return first_of(query_recordings_on(tx.connection(), FIND_BY_FOLDER_SQL, folder_path));
}

// The id is answered before the commit; after a rollback it names no row.
Result<std::string> RecordingRepository::create(Transaction& tx, const NewRecording& fields) {
    return create_on(tx.connection(), fields);
}

// True means a row matched inside the transaction; a rollback still undoes the change.
Result<bool> RecordingRepository::update_title(Transaction& tx, std::string_view id, std::string_view title) {
    auto r = tx->execute(UPDATE_TITLE_SQL, title, format_date_time_utc(now_utc()), id);
    if (!r) return r.error();
    return *r > 0;
}

// As with the pool overload, an unknown id passes without an error.
Result<void> RecordingRepository::update_duration(Transaction& tx, std::string_view id, std::int64_t duration_ms) {
    return ok_or(tx->execute(UPDATE_DURATION_SQL, duration_ms, format_date_time_utc(now_utc()), id));
}

}  // namespace ql::database
