#pragma once
// Whole-file replacement that never leaves a torn file: the bytes go to a hidden temporary
// file beside the target ("." + name + ".tmp"), are flushed to the disk, and the temporary
// file is renamed over the target. A reader (or a crash) sees the old file or the new one.
//
// Two writers of the same target must not run at once (they share the temporary name):
// callers serialise writes per file, as StoreFile does with its mutex.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ql::platform::fs {

// "<dir>/.<name>.tmp" for "<dir>/<name>".
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Blocks on disk I/O. The folder must exist. On failure the target is unchanged and the
// temporary file is removed; the error names the operation and the path.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                               unsigned mode = 0644);

// Reads a whole file; ErrorKind::NotFound when it does not exist.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace ql::platform::fs
