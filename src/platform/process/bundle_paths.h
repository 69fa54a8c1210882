#pragma once
// Where the local recognisers load models from, and where packaged files are found.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ql::platform::process {

// The models folder to hand to the recognisers: the given path without a leading "\\?\".
// The runtime opens UTF-8 paths on this platform, so a path with non-ASCII characters is
// used as it is; no staging copy or link is made. Never fails.
std::filesystem::path stage_models_dir_ascii(const std::filesystem::path& models_dir);

// Where an installed tree keeps the program's own files, relative to its prefix (the folder
// above bin/): private libraries and helper programs, and data. A prefix may be shared with
// other programs (/usr), so nothing of ours lies directly in lib/ or at the top.
inline constexpr std::string_view INSTALLED_LIB_DIR = "lib/quorumlane";
inline constexpr std::string_view INSTALLED_DATA_DIR = "share/quorumlane";

// The folder of the private libraries and helper programs for an executable in `exe_dir`:
// "<exe_dir>/../lib/quorumlane" in an installed tree, else "<exe_dir>/../lib" (the build tree).
std::filesystem::path private_lib_dir_of(const std::filesystem::path& exe_dir);
// The packaged data folder for an executable in `exe_dir`: "<exe_dir>/../share/quorumlane" in an
// installed tree, else "<exe_dir>/../resources" (the build tree).
std::filesystem::path resource_dir_of(const std::filesystem::path& exe_dir);

// Both for the running executable; none when its path is unknown. Found from the program's own
// location only, so a moved tree keeps working.
std::optional<std::filesystem::path> private_lib_dir();
std::optional<std::filesystem::path> resource_dir();

// A packaged file in the resource folder beside the executable; none when it is not there. A
// moved or installed program finds its files only beside itself, never in the build's checkout.
std::optional<std::filesystem::path> resolve_resource_path(const std::string& name);

}  // namespace ql::platform::process
