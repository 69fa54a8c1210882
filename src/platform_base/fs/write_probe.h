#pragma once
// Whether a folder takes new files: a probe file of a name no other file has is created
// exclusively (never through a symbolic link, never over an existing file), written and
// removed again.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace ql::platform_base::fs {

// The probe is "<prefix>.<pid>.<random>" inside the folder with the given bytes. The error is
// the system's text. A probe that cannot be removed afterwards is left and not reported.
Result<void> probe_folder_writable(const std::filesystem::path& folder, std::string_view prefix,
                                   std::string_view content);

// Why a folder takes no more files, as the system answers a probe of `bytes` zero bytes:
// no room (ENOSPC, EDQUOT), no permission (EACCES, EPERM, EROFS: a folder made read-only or
// a read-only mount), or something else; None when the probe was written.
enum class WriteRefusal { None, NoSpace, Permission, Other };
WriteRefusal folder_write_refusal(const std::filesystem::path& folder, std::size_t bytes);

}  // namespace ql::platform_base::fs
