#pragma once
// Meeting folders that a job (an import, a merge) creates and fills before the history row
// that points at them exists. The job marks the folder first and clears the mark once the
// row is written; a folder still marked at the next start is what an interrupted job left.

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace ql::recording_files {

// Hidden file in the folder; holds the name of the job that made it.
inline constexpr const char* UNFINISHED_JOB_MARKER = ".unfinished-job";

// Blocks on disk I/O (flushed, so the mark is there before any of the job's files).
Result<void> mark_unfinished_job(const std::filesystem::path& folder, std::string_view job);
// Removes the mark; a failure is logged: the next start then finds the row and keeps the folder.
void clear_unfinished_job(const std::filesystem::path& folder);
// True when the folder itself (not a link) carries the mark.
bool carries_unfinished_job(const std::filesystem::path& folder);

}  // namespace ql::recording_files
