/*
 * Derives the program's library and data folders from where the executable lies, and strips a
 * leading prefix from the models path. The functions ending in _of take the executable's folder;
 * their counterparts look it up through executable_path and return an empty optional when it is
 * unknown.
 */
#include "platform/process/bundle_paths.h"

#include "platform/process/system_facts.h"
#include "shared/text_utils.h"

namespace ql::platform::process {
namespace {

bool path_exists(const std::filesystem::path& p) {
    // With the error_code overload a path that cannot be checked counts as absent instead of
    // throwing.
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

}  // namespace

std::filesystem::path stage_models_dir_ascii(const std::filesystem::path& models_dir) {
    const std::string text = shared::utf8_lossy(models_dir.string());
    if (text.size() > 3 && text.starts_with("\\\\?\\")) return std::filesystem::path(text.substr(4));
    return std::filesystem::path(text);
}

std::filesystem::path private_lib_dir_of(const std::filesystem::path& exe_dir) {
    // For "/usr/bin" the prefix is "/usr", so "/usr/lib/quorumlane" wins if it exists and
    // "/usr/lib" is the fallback.
    const auto prefix = exe_dir.parent_path();
    if (const auto installed = prefix / INSTALLED_LIB_DIR; path_exists(installed)) return installed;
    return prefix / "lib";
}

std::filesystem::path resource_dir_of(const std::filesystem::path& exe_dir) {
    const auto prefix = exe_dir.parent_path();
    if (const auto installed = prefix / INSTALLED_DATA_DIR; path_exists(installed)) return installed;
    return prefix / "resources";
}

std::optional<std::filesystem::path> private_lib_dir() {
    const auto exe = platform::executable_path();
    if (!exe) return std::nullopt;
    return private_lib_dir_of(exe->parent_path());
}

std::optional<std::filesystem::path> resource_dir() {
    const auto exe = platform::executable_path();
    if (!exe) return std::nullopt;
    return resource_dir_of(exe->parent_path());
}

std::optional<std::filesystem::path> resolve_resource_path(const std::string& name) {
    if (const auto dir = resource_dir(); dir && path_exists(*dir / name)) return *dir / name;
    return std::nullopt;
}

}  // namespace ql::platform::process
