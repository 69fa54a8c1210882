#pragma once
// Exporting a recording's transcript (text, SubRip, Markdown) and a summary text as files for
// the user. The folder is created when missing and a file of the same name is replaced
// whole, through a hidden temporary file and a rename, so a failed write keeps the old file.
// Both block on the pool and the disk. Errors are the texts answered to the page.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "database/sqlite/connection_pool.h"

namespace ql::history {

// Answers {"path": …, "status": "success"}.
Result<nlohmann::ordered_json> api_export_recording(const database::ConnectionPool& pool,
                                                    const std::string& recording_id, const std::string& format,
                                                    const std::optional<std::string>& source,
                                                    const std::optional<std::string>& output_dir);

// Writes `content` unchanged as "{title}_AI总结.md"; answers the path.
Result<std::string> summary_export_markdown(const database::ConnectionPool& pool, const std::string& recording_id,
                                            const std::string& content, const std::optional<std::string>& output_dir);

}  // namespace ql::history
