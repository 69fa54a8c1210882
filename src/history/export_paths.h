#pragma once
// Where exports go and what they are called.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "database/sqlite/connection_pool.h"

namespace ql::history {

// A file-name stem from a recording title that every common file system accepts: reserved
// characters and control characters become "_", invisible format characters (bidirectional
// overrides and the like, which can disguise an extension) are dropped, blanks and dots at the end go, at most 80
// characters are kept, "recording" stands in for nothing, and a reserved device name gets
// a leading "_" (so the result may hold 81 characters).
std::string sanitize_file_name(std::string_view title);

// The first usable of: `output_dir`, the setting `export.default_dir`, `fallback_dir`; blank
// texts are skipped. Errors: the storage error's text, or that no folder is available.
// Blocks on the pool.
Result<std::string> resolve_export_dir(const database::ConnectionPool& pool, const std::optional<std::string>& output_dir,
                                       const std::optional<std::string>& fallback_dir);

}  // namespace ql::history
