#pragma once
// Writing a file of a meeting folder so that readers see the old or the new bytes, never a
// mix: the bytes go to a hidden ".<name>.tmp" beside it, which is then renamed over it.

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace ql::recording_files {

// The temporary file may stay behind when the rename fails.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ql::recording_files
