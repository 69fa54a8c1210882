#include "platform/process/bundle_paths.h"

#include "platform/process/system_facts.h"
#include "shared/text_utils.h"

namespace ql::platform::process {
namespace {

bool path_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

}  // namespace

std::filesystem::path stage_models_dir_ascii(const std::filesystem::path& models_dir) {
    const std::string text = shared::utf8_lossy(models_dir.string());
    if (text.size() > 3 && text.starts_with("\\\\?\\")) return std::filesystem::path(text.substr(4));
    return std::filesystem::path(text);
}

std::optional<std::filesystem::path> resource_dir() {
    const auto exe = platform::executable_path();
    if (!exe) return std::nullopt;
    return exe->parent_path().parent_path() / "resources";
}

std::optional<std::filesystem::path> resolve_resource_path(const std::string& name) {
    if (const auto dir = resource_dir(); dir && path_exists(*dir / name)) return *dir / name;
    return std::nullopt;
}

}  // namespace ql::platform::process
