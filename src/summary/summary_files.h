#pragma once
// A meeting's summaries as Markdown files in its folder: "_summary_realtime.md" for the
// source "realtime" exactly, "_summary_offline.md" for any other. Every function blocks.

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "database/sqlite/connection_pool.h"

namespace ql::summary {

Result<std::filesystem::path> summary_file_path(const database::ConnectionPool& pool, const std::string& recording_id,
                                                const std::string& source);

// The file's text, or none when it (or its folder) does not exist.
Result<std::optional<std::string>> summary_load(const database::ConnectionPool& pool, const std::string& recording_id,
                                                const std::string& source);

// Replaces the file through a hidden temporary file and a rename, so a failed save keeps
// the earlier summary; creates no folder; saves of one file run one at a time. The path
// written, as text.
Result<std::string> summary_save(const database::ConnectionPool& pool, const std::string& recording_id,
                                 const std::string& source, const std::string& content);

}  // namespace ql::summary
