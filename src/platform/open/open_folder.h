#pragma once
// Shows a folder with the desktop's default file manager. Never goes through a shell: the
// path reaches the handler as one URI or one argument, whatever characters it holds.

#include <filesystem>

#include "common/result.h"

namespace ql::platform {

// Tries the desktop's default handler for the folder's file:// URI, then `xdg-open` with the
// path as its only argument. Does not wait for the file manager. The error carries the
// system's text.
Result<void> open_folder(const std::filesystem::path& folder);

}  // namespace ql::platform
