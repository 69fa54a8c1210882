#pragma once
// The per-user application data folder: $XDG_DATA_HOME/com.quorumlane.app, or
// ~/.local/share/com.quorumlane.app when XDG_DATA_HOME is unset or not absolute.
// Creates nothing.

#include <filesystem>

#include "common/result.h"

namespace ql::database {

inline constexpr const char* APP_IDENTIFIER = "com.quorumlane.app";

Result<std::filesystem::path> resolve_app_data_dir();

}  // namespace ql::database
