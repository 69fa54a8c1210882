#pragma once
// Short forms of paths for components that cannot open every path. This platform has no
// short names, so a path stays as it is.

#include <filesystem>
#include <string>

namespace ql::platform {

std::filesystem::path short_path(const std::filesystem::path& path);
// short_path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string short_path_string(const std::filesystem::path& path);

}  // namespace ql::platform
