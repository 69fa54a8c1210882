/*
 * Settles on one models folder and keeps it in a process-wide variable that a mutex guards. The
 * start-up path tries the candidates in turn, where an empty optional means "try the next", and
 * the user's path validates and saves a folder first. Both end by passing the folder through
 * stage_models_dir_ascii and storing what comes back, so current_models_dir may return another
 * path than the one logged or saved. Until the first store, readers get a relative fallback.
 */
#include "model_download/models_directory.h"

#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/process/bundle_paths.h"
#include "common/json.h"
#include "common/log.h"
#include "database/app_data_dir.h"
#include "platform_base/fs/atomic_file.h"
#include "platform/process/system_facts.h"
#include "shared/text_utils.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::model_download {
namespace {

namespace fs = std::filesystem;

constexpr const char* LOG_TARGET = "app_lib::sherpa_onnx_engine::commands";
// Counts the executable's own path as the first level. For /p/a/b/c/app the loop tests
// /p/a/b/c/app, /p/a/b/c, /p/a/b, /p/a and /p.
constexpr int DEV_LAYOUT_LEVELS = 5;

std::mutex g_mutex;
std::optional<fs::path> MODELS_DIR;

// The error_code overload does not throw, so a path that cannot be examined counts as absent and
// the search goes on.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

fs::path canonical_or_same(const fs::path& p) {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    return ec ? p : c;
}

std::string shown(const fs::path& p) { return shared::utf8_lossy(p.string()); }

void store(fs::path dir) {
    std::lock_guard lock(g_mutex);
    MODELS_DIR = std::move(dir);
}

// A missing, unreadable or malformed file gives none, as does a blank string, so a damaged setting
// falls through to the next candidate. The file holds a bare JSON string such as "/data/models",
// not an object.
std::optional<fs::path> custom_folder() {
    const auto config = roaming_config_dir();
    if (!config) return std::nullopt;
    auto bytes = platform_base::fs::read_file(*config / CONFIG_FOLDER_NAME / MODELS_DIR_FILE);
    if (!bytes) return std::nullopt;
    const auto parsed = ql::json::parse_or_discarded(*bytes);
    if (parsed.is_discarded() || !parsed.is_string()) return std::nullopt;
    const auto text = parsed.get<std::string>();
    if (shared::trim_unicode_whitespace(text).empty()) return std::nullopt;
    log_info(LOG_TARGET, "Using custom models directory: {}", text);
    return fs::path(text);
}

std::optional<fs::path> beside_executable() {
    const auto exe = platform::executable_path();
    if (!exe) return std::nullopt;
    fs::path dir = *exe;
    for (int i = 0; i < DEV_LAYOUT_LEVELS; ++i) {
        if (path_exists(dir / "models") && path_exists(dir / "frontend")) {
            auto found = canonical_or_same(dir / "models");
            log_info(LOG_TARGET, "Using local models directory: {}", shown(found));
            return found;
        }
        // The root folder is its own parent, so without this test the loop would examine it again
        // until the levels ran out.
        if (!dir.has_parent_path() || dir.parent_path() == dir) break;
        dir = dir.parent_path();
    }
    // Reached when no level held both folders; a "models" without a "frontend" is accepted here,
    // directly beside the executable.
    if (const auto local = exe->parent_path() / "models"; path_exists(local)) {
        auto found = canonical_or_same(local);
        log_info(LOG_TARGET, "Using local models directory: {}", shown(found));
        return found;
    }
    return std::nullopt;
}

std::optional<fs::path> bundled() {
    const auto resources = platform::process::resource_dir();
    if (!resources || !path_exists(*resources / "models")) return std::nullopt;
    log_info(LOG_TARGET, "Using bundled models directory: {}", shown(*resources / "models"));
    return *resources / "models";
}

}  // namespace

std::optional<fs::path> roaming_config_dir() {
    if (auto xdg = platform::env_utf8("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
    if (auto home = platform::env_utf8("HOME"); home && !home->empty()) return fs::path(*home) / ".config";
    return std::nullopt;
}

void models_directory() {
    std::optional<fs::path> chosen = custom_folder();
    if (!chosen) chosen = beside_executable();
    if (!chosen) chosen = bundled();
    if (!chosen) {
        // Without a data folder the relative "models" is all that is left.
        auto data = database::resolve_app_data_dir();
        chosen = data ? *data / "models" : fs::path("models");
        log_info(LOG_TARGET, "Using app data models directory: {}", shown(*chosen));
    }
    // The error code keeps a failed creation from throwing during start-up; the chosen path is
    // stored either way.
    std::error_code ec;
    fs::create_directories(*chosen, ec);
    store(platform::process::stage_models_dir_ascii(*chosen));
}

// Returns a copy taken under the lock, so a caller's path stays valid while another thread changes
// the folder.
fs::path current_models_dir() {
    std::lock_guard lock(g_mutex);
    return MODELS_DIR.value_or(fs::path("models"));
}

Result<std::string> set_models_directory_custom(const std::string& dir) {
    const std::string trimmed(shared::trim_unicode_whitespace(dir));
    if (trimmed.empty()) return keyed_error(ErrorKind::InvalidInput, message_keys::MODEL_DIR_EMPTY, {});
    std::error_code ec;
    // A folder that already exists is no error here, so choosing the same one twice works.
    fs::create_directories(trimmed, ec);
    if (ec) return keyed_error(ErrorKind::Io, message_keys::CREATE_DIR_FAILED, {{"error", ec.message()}});
    const auto config = roaming_config_dir();
    if (!config) return keyed_error(ErrorKind::NotFound, message_keys::NO_CONFIG_DIR, {});
    const auto folder = *config / CONFIG_FOLDER_NAME;
    fs::create_directories(folder, ec);
    if (ec) return keyed_error(ErrorKind::Io, message_keys::CREATE_CONFIG_DIR_FAILED, {{"error", ec.message()}});
    {
        static std::mutex write_mutex;  // writers of one file share its temporary name
        std::lock_guard lock(write_mutex);
        if (auto r = platform_base::fs::write_file_atomic(folder / MODELS_DIR_FILE, json::dump(json::json(trimmed))); !r)
            return keyed_error(ErrorKind::Io, message_keys::WRITE_FAILED, {{"error", r.error()}});
    }
    // Comes after each step that can return an error, which is what leaves the current folder
    // alone on failure. The saved and returned text is the trimmed input, not the staged path, so
    // the next start stages it afresh.
    store(platform::process::stage_models_dir_ascii(trimmed));
    log_info(LOG_TARGET, "自定义模型目录已更新: {}", trimmed);
    return trimmed;
}

}  // namespace ql::model_download
