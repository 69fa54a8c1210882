#pragma once
// Exporting a recording's transcript (text, SubRip, Markdown) and a summary text as files for
// the user. The folder is created when missing; a name already taken gets a free one (" (2)"),
// and the file is written through a hidden temporary file and a rename.
// Both block on the pool and the disk. Errors are the texts answered to the page.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "database/sqlite/connection_pool.h"

namespace ql::history {

// Answers {"path": …, "status": "success"}.
Result<nlohmann::ordered_json> api_export_recording(const database::ConnectionPool& pool,
                                                    const std::string& recording_id, const std::string& format,
                                                    const std::optional<std::string>& source,
                                                    const std::optional<std::string>& output_dir,
                                                    std::string_view lang = {});

// Writes `content` unchanged as "{title}{suffix}.md", the suffix in `lang` (shared::file_texts);
// answers the path.
Result<std::string> summary_export_markdown(const database::ConnectionPool& pool, const std::string& recording_id,
                                            const std::string& content, const std::optional<std::string>& output_dir,
                                            std::string_view lang = {});

}  // namespace ql::history
