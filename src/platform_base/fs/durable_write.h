#pragma once
// Writing one named file in place, for callers that manage their own temporary file and
// rename (and so need to tell a failed write from a failed rename).

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace ql::platform_base::fs {

// Creates or truncates `path`, writes every byte (retrying interrupted writes) and flushes
// it to the disk. Blocks. The error names the operation and the path.
Result<void> write_file_durable(const std::filesystem::path& path, std::string_view data, unsigned mode = 0644);

}  // namespace ql::platform_base::fs
