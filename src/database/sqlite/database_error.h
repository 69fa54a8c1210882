#pragma once
// Errors of the database code. A database error is a ql::Error whose message is the text
// callers show (and wrap into their own messages). The kind sorts SQL-layer failures:
//   Database     — the engine refused a statement (constraint, syntax, missing table …)
//   Timeout      — busy or locked past the busy timeout, or no free pooled connection
//   Io           — disk, permission, full disk, cannot open
//   InvalidInput — the file is corrupt or not a database, or a value could not be decoded
//   Closed       — the pool was closed

#include <string>
#include <string_view>

#include "common/result.h"

namespace ql::database {

using DatabaseError = Error;

// "encountered unexpected or invalid data: {}"
Error invalid_data_error(std::string_view message);
// "error communicating with database: {}"
Error io_error(std::string_view message);
// "error returned from database: (code: N) message", kind chosen from the engine's code.
Error engine_error(int code, std::string_view message);
// "error occurred while decoding column \"{}\": {}"
Error decode_error(std::string_view column, std::string_view message);
Error pool_timed_out_error();
Error pool_closed_error();

// What a command answers when a stored value cannot be written or read: the database's
// message, as a Database error whatever the cause.
Error storage_error(const Error& e);
// True for errors that say the file itself is unusable (corrupt, not a database).
bool is_unusable_file(const Error& e);

}  // namespace ql::database
