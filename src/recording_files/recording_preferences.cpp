/*
 * Loads, checks and saves the recording preferences, and answers where recordings go. Reading is
 * forgiving: whatever goes wrong on the way from store to record ends in the default record and a
 * log line. Saving is strict: the folder must pass validation before the store is touched, and
 * each failure goes back to the caller. Code with an AppHandle finds the store registry through
 * it; code without one uses the registry installed by set_preferences_stores, and without that
 * gets the defaults.
 */
#include "recording_files/recording_preferences.h"

#include <mutex>
#include <system_error>

#include "dispatch/app_handle.h"
#include "common/json.h"
#include "common/log.h"
#include "platform_base/fs/write_probe.h"
#include "platform/process/system_facts.h"
#include "runtime/store_registry.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::recording_files {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::recording_preferences";

// Guards installed_stores, and is held just long enough to set or copy the pointer.
std::mutex stores_mutex;
// Weak, so that this global does not keep the registry alive. Once the registry is gone, lock()
// gives null and the lookup falls back to the defaults.
std::weak_ptr<runtime::StoreRegistry> installed_stores;

std::string quoted_text(std::string_view text) { return json::debug_string(text); }

std::string describe(const RecordingPreferences& p) {
    return fmt::format("save_folder={}, auto_save={}, format={}, mic={}, system={}", quoted_text(p.recordings_folder),
                       p.auto_save, p.file_format, json::debug_optional(p.preferred_mic_device),
                       json::debug_optional(p.preferred_system_device));
}

// Two layers: the Result fails when the value has the wrong type, while an absent or null key is a
// success that holds an empty optional. Callers test the outer layer first.
Result<std::optional<std::string>> optional_text(const nlohmann::json& value, const char* key) {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return Error{ErrorKind::InvalidInput, fmt::format("`{}` must be a string or null", key)};
    return std::optional<std::string>{it->get<std::string>()};
}

runtime::StoreRegistry* stores_of(dispatch::AppHandle& app) {
    return app.state().try_get<runtime::StoreRegistry>().get();
}

// A null registry becomes an ordinary error here, so load can turn it into defaults and save can
// report it without testing the pointer themselves.
Result<std::shared_ptr<runtime::StoreFile>> open_store(runtime::StoreRegistry* stores) {
    if (!stores) return Error{ErrorKind::NotFound, "the store files are not available"};
    return stores->open(PREFERENCES_STORE);
}

}  // namespace

// Built anew on each call, since the folder depends on the HOME variable at that moment.
RecordingPreferences default_recording_preferences() {
    return RecordingPreferences{.recordings_folder = default_recordings_folder().string(),
                                .auto_save = true,
                                .file_format = "mp4",
                                .preferred_mic_device = std::nullopt,
                                .preferred_system_device = std::nullopt,
                                .default_asr_model = "r-aro-480ms"};
}

nlohmann::ordered_json to_json(const RecordingPreferences& p) {
    nlohmann::ordered_json j;
    j["recordingsFolder"] = p.recordings_folder;
    j["autoSave"] = p.auto_save;
    j["file_format"] = p.file_format;
    j["preferred_mic_device"] = json::optional_value(p.preferred_mic_device);
    j["preferred_system_device"] = json::optional_value(p.preferred_system_device);
    j["defaultAsrModel"] = json::optional_value(p.default_asr_model);
    return j;
}

// Stops at the first key that does not fit and returns its error, so a caller never sees a
// half-filled record. Keys it does not know are ignored.
Result<RecordingPreferences> preferences_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return Error{ErrorKind::InvalidInput, "preferences must be an object"};
    RecordingPreferences p;
    auto folder = value.find("recordingsFolder");
    if (folder == value.end() || !folder->is_string())
        return Error{ErrorKind::InvalidInput, "`recordingsFolder` must be a string"};
    p.recordings_folder = folder->get<std::string>();
    auto auto_save = value.find("autoSave");
    if (auto_save == value.end() || !auto_save->is_boolean())
        return Error{ErrorKind::InvalidInput, "`autoSave` must be a boolean"};
    p.auto_save = auto_save->get<bool>();
    // An absent key keeps the "mp4" that the struct starts with. An explicit null is not a string
    // and fails, unlike for the optional keys below.
    if (auto format = value.find("file_format"); format != value.end()) {
        if (!format->is_string()) return Error{ErrorKind::InvalidInput, "`file_format` must be a string"};
        p.file_format = format->get<std::string>();
    }
    auto mic = optional_text(value, "preferred_mic_device");
    if (!mic) return std::move(mic).error();
    auto system = optional_text(value, "preferred_system_device");
    if (!system) return std::move(system).error();
    auto model = optional_text(value, "defaultAsrModel");
    if (!model) return std::move(model).error();
    p.preferred_mic_device = std::move(*mic);
    p.preferred_system_device = std::move(*system);
    p.default_asr_model = std::move(*model);
    return p;
}

std::filesystem::path default_recordings_folder() {
    // An empty HOME counts as none. HOME "/home/u" gives "/home/u/recordings"; without it the path
    // is "./recordings", relative to the working directory of the process.
    auto home = platform::env_utf8("HOME");
    return std::filesystem::path(home && !home->empty() ? *home : ".") / "recordings";
}

Result<void> ensure_recordings_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    // Anything at the path counts, even a plain file or a dangling link, so success does not prove
    // a usable folder; the write probe in validate_recordings_folder tests that. A status that
    // cannot be read counts as absent, and create_directories then sets ec afresh.
    if (std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) return {};
    std::filesystem::create_directories(folder, ec);
    if (ec) return Error{ErrorKind::Io, ec.message()};
    log_info(LOG_TARGET, "Created recordings directory: {}", quoted_text(folder.string()));
    return {};
}

// Has a side effect: a folder that does not exist yet is created. The order matters, since the
// probe needs the folder to be there. An empty path and a failed probe give keyed errors, while a
// failed creation passes on the plain file system message.
Result<void> validate_recordings_folder(const std::string& folder) {
    if (folder.empty()) return keyed_error(ErrorKind::InvalidInput, message_keys::RECORDINGS_DIR_EMPTY, {});
    if (auto ensured = ensure_recordings_folder(folder); !ensured) return ensured;
    if (auto probe = platform_base::fs::probe_folder_writable(folder, WRITE_PROBE_PREFIX, "test"); !probe)
        return keyed_error(ErrorKind::Io, message_keys::RECORDINGS_DIR_NOT_WRITABLE, {{"path", folder}, {"error", probe.error()}});
    return {};
}

// Opens the store, fetches the value and decodes it; a failure at any of the three steps gives the
// default record. The defaults are only returned, not written back, so the stored value stays as
// it was.
RecordingPreferences load_recording_preferences(runtime::StoreRegistry* stores) {
    auto store = open_store(stores);
    if (!store) {
        log_warn(LOG_TARGET, "Failed to access store: {}, using defaults", store.error().message);
        return default_recording_preferences();
    }
    RecordingPreferences preferences;
    auto stored = (*store)->get(PREFERENCES_KEY);
    if (!stored) {
        log_info(LOG_TARGET, "No stored preferences found, using defaults");
        preferences = default_recording_preferences();
    } else if (auto read = preferences_from_json(nlohmann::json(*stored)); !read) {
        // The record is taken whole or not at all: a stored autoSave of "yes" also discards a good
        // recordingsFolder next to it.
        log_warn(LOG_TARGET, "Failed to deserialize preferences: {}, using defaults", read.error().message);
        preferences = default_recording_preferences();
    } else {
        log_info(LOG_TARGET, "Loaded recording preferences from store");
        preferences = std::move(*read);
    }
    log_info(LOG_TARGET, "Loaded recording preferences: {}", describe(preferences));
    return preferences;
}

RecordingPreferences load_recording_preferences(dispatch::AppHandle& app) {
    return load_recording_preferences(stores_of(app));
}

Result<void> save_recording_preferences(runtime::StoreRegistry* stores, const RecordingPreferences& preferences) {
    log_info(LOG_TARGET, "Saving recording preferences: {}", describe(preferences));
    // Checked before the store is opened, so a refused folder leaves the stored record untouched.
    if (auto valid = validate_recordings_folder(preferences.recordings_folder); !valid) return valid;
    auto store = open_store(stores);
    if (!store) return Error{store.error().kind, fmt::format("Failed to access store: {}", store.error().message)};
    (*store)->set(PREFERENCES_KEY, to_json(preferences));
    // Success is reported only after this step, because set alone does not put the record on disk.
    // The kind of the error is kept and only its message gets a prefix.
    if (auto saved = (*store)->save(); !saved)
        return Error{saved.error().kind, fmt::format("Failed to save store to disk: {}", saved.error().message)};
    log_info(LOG_TARGET, "Successfully persisted recording preferences to disk");
    return {};
}

Result<void> save_recording_preferences(dispatch::AppHandle& app, const RecordingPreferences& preferences) {
    return save_recording_preferences(stores_of(app), preferences);
}

void set_preferences_stores(std::weak_ptr<runtime::StoreRegistry> stores) {
    std::lock_guard lock(stores_mutex);
    installed_stores = std::move(stores);
}

namespace {
// Only emptiness is tested. The folder may still be missing or read-only, so a caller about to
// write has to create or check it first.
std::filesystem::path folder_from(const RecordingPreferences& preferences) {
    if (!preferences.recordings_folder.empty()) return preferences.recordings_folder;
    log_warn(LOG_TARGET, "Configured recordings folder is empty, using default");
    return default_recordings_folder();
}
}  // namespace

std::filesystem::path get_recordings_folder(dispatch::AppHandle& app) {
    return folder_from(load_recording_preferences(app));
}

std::filesystem::path get_recordings_folder() {
    // Owns the registry until the function returns, so the raw pointer passed to the load stays
    // valid even if the shell drops its own reference meanwhile.
    std::shared_ptr<runtime::StoreRegistry> stores;
    {
        // The inner scope releases the mutex before the load, so opening and decoding the store
        // does not block set_preferences_stores or other lookups.
        std::lock_guard lock(stores_mutex);
        stores = installed_stores.lock();
    }
    return folder_from(load_recording_preferences(stores.get()));
}

}  // namespace ql::recording_files
