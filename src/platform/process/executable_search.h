#pragma once
// The executable lookup over a PATH value, as a shell does it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ql::platform::process {

// Tries each entry of `path_env` (colon-separated) in order, joined with `name`; an entry
// starting with "~" is taken relative to `home`. Empty entries are skipped. The first
// candidate that is a regular file we may execute wins. Nothing without a PATH value.
std::optional<std::filesystem::path> find_executable_in_path(std::string_view name,
                                                             const std::optional<std::string>& path_env,
                                                             const std::optional<std::filesystem::path>& home);

// Whether the path is a regular file (after links) that this process may execute.
bool is_executable_file(const std::filesystem::path& path);

}  // namespace ql::platform::process
