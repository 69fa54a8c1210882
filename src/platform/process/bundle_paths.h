#pragma once
// Where the local recognisers load models from, and where packaged files are found.

#include <filesystem>
#include <optional>
#include <string>

namespace ql::platform::process {

// The models folder to hand to the recognisers: the given path without a leading "\\?\".
// The runtime opens UTF-8 paths on this platform, so a path with non-ASCII characters is
// used as it is; no staging copy or link is made. Never fails.
std::filesystem::path stage_models_dir_ascii(const std::filesystem::path& models_dir);

// The application's resource folder: "<executable folder>/../resources" (the build tree's
// and the install tree's layout alike); none when the executable's path is unknown.
std::optional<std::filesystem::path> resource_dir();

// A packaged file in the resource folder beside the executable; none when it is not there. A
// moved or installed program finds its files only beside itself, never in the build's checkout.
std::optional<std::filesystem::path> resolve_resource_path(const std::string& name);

}  // namespace ql::platform::process
