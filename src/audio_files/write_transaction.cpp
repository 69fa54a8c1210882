#include "audio_files/write_transaction.h"

#include "database/sqlite/database_error.h"

namespace ql::audio_files {

Result<database::Transaction> begin_write(const database::ConnectionPool& pool) {
    auto tx = database::Transaction::begin(pool);
    if (tx) return tx;
    const Error& e = tx.error();
    // The pool's own failures come before any statement runs.
    const bool no_connection = e.kind == ErrorKind::Closed || e.message == database::pool_timed_out_error().message;
    return Error{e.kind, (no_connection ? "DB error: " : "Failed to start transaction: ") + e.message};
}

}  // namespace ql::audio_files
