/*
 * Owns one raw SQLite handle from open to close and turns engine return codes into Result errors.
 * open() applies the per-connection settings before handing the connection out; exec() runs whole
 * scripts, while prepare() yields a Statement for bound values.
 */
#include "database/sqlite/connection.h"

#include <sqlite3.h>

#include <string>

#include "database/sqlite/database_error.h"

namespace ql::database {

Result<Connection> Connection::open(const std::filesystem::path& file, const ConnectOptions& options) {
    sqlite3* raw = nullptr;
    // NOMUTEX drops SQLite's per-connection locking, so callers must keep to one thread at a time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (options.create_if_missing) flags |= SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    Connection conn(raw);  // owns the handle even when opening failed
    if (rc != SQLITE_OK) {
        // The handle is null if SQLite could not allocate it; the text then comes from the code
        // alone.
        return engine_error(rc, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    }
    sqlite3_busy_timeout(raw, static_cast<int>(options.busy_timeout.count()));
    if (options.foreign_keys) {
        // SQLite keeps this setting per connection, so each open has to issue it again.
        if (auto r = conn.exec("PRAGMA foreign_keys = ON"); !r) return r.error();
    }
    return conn;
}

Connection::Connection(sqlite3* db) : db_(db) {}

Connection::~Connection() {
    // With close_v2, a Statement that is still alive stays valid; SQLite frees the handle after
    // the last one is finalized.
    if (db_) sqlite3_close_v2(db_);
}

Connection::Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

Result<void> Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    std::string detail = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return engine_error(sqlite3_extended_errcode(db_), detail);
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Compiles only the first statement in the text; the null tail argument discards where it
    // ended.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        if (stmt) sqlite3_finalize(stmt);
        return engine_error(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
    }
    return Statement(stmt);
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

}  // namespace ql::database
