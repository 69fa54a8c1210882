#pragma once
// The start of the import's and the merge's database write, with the two failures told apart
// as their messages need: no pooled connection, or a transaction that would not begin.

#include <string>

#include "common/result.h"
#include "database/sqlite/transaction.h"

namespace ql::audio_files {

// Errors: "DB error: …" (no connection) or "Failed to start transaction: …".
Result<database::Transaction> begin_write(const database::ConnectionPool& pool);

}  // namespace ql::audio_files
