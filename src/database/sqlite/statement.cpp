/*
 * Wraps one prepared statement: bind values, step through rows, read columns, then reset to run
 * again. Errors are read from the connection that owns the statement, so they must be fetched
 * before another call on it replaces them. Column reads refer to the row of the latest step(), and
 * the statement is finalized with its owner.
 */
#include "database/sqlite/statement.h"

#include <sqlite3.h>

#include "database/sqlite/database_error.h"

namespace ql::database {

Statement::Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : stmt_(other.stmt_), names_(std::move(other.names_)) {
    other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = other.stmt_;
        names_ = std::move(other.names_);
        other.stmt_ = nullptr;
    }
    return *this;
}

Error Statement::last_error() const {
    sqlite3* db = sqlite3_db_handle(stmt_);
    return engine_error(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}


// Returns from the enclosing bind() on both paths, so nothing placed after it would run.
#define QL_BIND_CHECK(call)                      \
    do {                                         \
        if ((call) != SQLITE_OK) return last_error(); \
        return {};                               \
    } while (0)

// Parameter indexes start at 1, whereas column indexes start at 0.
Result<void> Statement::bind(int index, std::int64_t value) {
    QL_BIND_CHECK(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind(int index, double value) {
    QL_BIND_CHECK(sqlite3_bind_double(stmt_, index, value));
}

Result<void> Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away before
    // step(). A view with a null data pointer binds NULL, not an empty string.
    QL_BIND_CHECK(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                      SQLITE_UTF8));
}

Result<void> Statement::bind(int index, std::span<const unsigned char> blob) {
    QL_BIND_CHECK(sqlite3_bind_blob64(stmt_, index, blob.data(), blob.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind(int index, std::nullopt_t) {
    QL_BIND_CHECK(sqlite3_bind_null(stmt_, index));
}

#undef QL_BIND_CHECK

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The error is captured first; the reset then ends the failed run and leaves the statement
    // ready for another.
    Error e = last_error();
    sqlite3_reset(stmt_);
    return e;
}

Result<std::int64_t> Statement::execute() {
    // Rows the statement produces are stepped over and dropped.
    for (;;) {
        auto more = step();
        if (!more) return more.error();
        if (!*more) break;
    }
    // SQLite keeps the count of the last INSERT, UPDATE or DELETE on the connection: a SELECT run
    // here after a 3-row UPDATE still answers 3.
    std::int64_t changed = sqlite3_changes64(sqlite3_db_handle(stmt_));
    sqlite3_reset(stmt_);
    return changed;
}

// Bound values survive a reset, so a rerun needs to bind only what changes.
void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? std::string_view(name) : std::string_view();
}

std::optional<int> Statement::column_index(std::string_view name) const {
    // Names are gathered on the first lookup and reused for later rows. With duplicate names the
    // leftmost wins: `SELECT 1 AS id, 2 AS id` answers 0 for "id".
    if (names_.empty())
        for (int i = 0, n = column_count(); i < n; ++i) names_.emplace_back(column_name(i));
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return static_cast<int>(i);
    return std::nullopt;
}

// Ask before reading the value: once a read has converted it, SQLite leaves the reported type
// undefined.
ColumnType Statement::column_type(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER: return ColumnType::Integer;
        case SQLITE_FLOAT: return ColumnType::Real;
        case SQLITE_TEXT: return ColumnType::Text;
        case SQLITE_BLOB: return ColumnType::Blob;
        default: return ColumnType::Null;
    }
}

// SQLite converts where types differ and reads NULL as 0; only column_type() tells the two apart.
std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::text(int column) const {
    // The text call comes first because it may convert the value, and the byte count must describe
    // the converted form. Using that count keeps embedded zero bytes.
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

// Points into SQLite's own memory: valid only until the next step, reset or finalize, or a
// converting read of the same column.
std::string_view Statement::text_view(int column) const {
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
}

std::vector<unsigned char> Statement::blob(int column) const {
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, column));
    int n = sqlite3_column_bytes(stmt_, column);
    // NULL and a zero-length blob both come back as an empty vector.
    return p ? std::vector<unsigned char>(p, p + n) : std::vector<unsigned char>();
}

}  // namespace ql::database
