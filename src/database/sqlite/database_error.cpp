/*
 * Builds the database layer's errors, pairing a fixed message prefix with a kind that callers can
 * branch on. Engine codes get their kind from kind_of(), and is_unusable_file() later recognises
 * engine errors by that prefix.
 */
#include "database/sqlite/database_error.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace ql::database {

Error invalid_data_error(std::string_view message) {
    return {ErrorKind::InvalidInput, fmt::format("encountered unexpected or invalid data: {}", message)};
}

Error io_error(std::string_view message) {
    return {ErrorKind::Io, fmt::format("error communicating with database: {}", message)};
}

static ErrorKind kind_of(int code) {
    // The low byte holds the primary code, so extended codes sort with their family: 266
    // (SQLITE_IOERR_READ) & 0xff is 10, SQLITE_IOERR, giving Io.
    switch (code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ErrorKind::Timeout;
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_NOMEM:
        case SQLITE_NOLFS:
        case SQLITE_PROTOCOL:
            return ErrorKind::Io;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return ErrorKind::InvalidInput;
        default:
            return ErrorKind::Database;
    }
}

Error engine_error(int code, std::string_view message) {
    return {kind_of(code), fmt::format("error returned from database: (code: {}) {}", code, message)};
}

Error decode_error(std::string_view column, std::string_view message) {
    return {ErrorKind::InvalidInput,
            fmt::format("error occurred while decoding column \"{}\": {}", column, message)};
}

Error pool_timed_out_error() {
    return {ErrorKind::Timeout, "pool timed out while waiting for an open connection"};
}

Error pool_closed_error() {
    return {ErrorKind::Closed, "attempted to acquire a connection on a closed pool"};
}

bool is_unusable_file(const Error& e) {
    // The kind alone is not enough, since decode_error() and invalid_data_error() share it. The
    // prefix must stay identical to the one in engine_error().
    return e.kind == ErrorKind::InvalidInput &&
           e.message.starts_with("error returned from database:");
}

Error storage_error(const Error& e) { return Error{ErrorKind::Database, e.message}; }

}  // namespace ql::database
