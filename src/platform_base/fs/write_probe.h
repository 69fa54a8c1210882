#pragma once
// Whether a folder takes new files: a probe file of a name no other file has is created
// exclusively (never through a symbolic link, never over an existing file), written and
// removed again.

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace ql::platform_base::fs {

// The probe is "<prefix>.<pid>.<random>" inside the folder with the given bytes. The error is
// the system's text. A probe that cannot be removed afterwards is left and not reported.
Result<void> probe_folder_writable(const std::filesystem::path& folder, std::string_view prefix,
                                   std::string_view content);

}  // namespace ql::platform_base::fs
