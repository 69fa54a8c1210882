#pragma once
// Every meeting lives in a folder of its own, named "<name>_<local time>" under the
// recordings folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ql::recording_files {

inline constexpr const char* CHECKPOINTS_DIR = ".checkpoints";

// Replaces " * / : < > ? \ | and control characters (below U+0020, U+007F to U+009F) with "_",
// then trims white space at both ends. Never fails.
std::string sanitize_folder_name(std::string_view name);

// Creates a fresh folder "<name>_%Y-%m-%d_%H-%M-%S" (or "…-<ms>" when that is taken), with
// ".checkpoints" inside when asked. The folder is taken exclusively: two calls never return
// the same folder. Errors carry the file system's message.
Result<std::filesystem::path> create_meeting_folder(const std::filesystem::path& recordings_dir,
                                                     std::string_view meeting_name, bool with_checkpoints);

// A folder a page names may be anything: only a real folder (not a link) directly inside the
// recordings folder is a meeting folder that commands write or delete in. Its resolved path, or
// InvalidInput naming the folder. Blocks on the file system.
Result<std::filesystem::path> meeting_folder_in(const std::filesystem::path& folder,
                                                const std::filesystem::path& recordings_dir);

}  // namespace ql::recording_files
