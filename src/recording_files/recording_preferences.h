#pragma once
// Where recordings go and how a recording starts: the record kept under the key
// "preferences" of the store file "recording_preferences.json". Nothing is cached: every
// read opens the store and decodes the stored value again.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ql::dispatch { class AppHandle; }
namespace ql::runtime { class StoreRegistry; }

namespace ql::recording_files {

inline constexpr const char* PREFERENCES_STORE = "recording_preferences.json";
inline constexpr const char* PREFERENCES_KEY = "preferences";
inline constexpr const char* WRITE_PROBE_PREFIX = ".quorumlane_write_test";

struct RecordingPreferences {
    std::string recordings_folder;  // used exactly as stored
    bool auto_save = true;
    std::string file_format = "mp4";
    std::optional<std::string> preferred_mic_device;
    std::optional<std::string> preferred_system_device;
    std::optional<std::string> default_asr_model;
};

// The record that stands in when nothing usable is stored.
RecordingPreferences default_recording_preferences();

// All six keys in field order; empty optionals as null.
nlohmann::ordered_json to_json(const RecordingPreferences& p);
// recordingsFolder and autoSave required; file_format absent → "mp4"; the optionals absent
// or null → none; any key of the wrong JSON type fails the whole value.
Result<RecordingPreferences> preferences_from_json(const nlohmann::json& value);

// The user's home folder (or the current folder without one) joined with "recordings".
std::filesystem::path default_recordings_folder();

// Creates the folder with its parents unless something exists at the path.
Result<void> ensure_recordings_folder(const std::filesystem::path& folder);
// Not empty, exists, and a file can be created in it.
Result<void> validate_recordings_folder(const std::string& folder);

// Never fails: an unreachable store, a missing key or an unreadable value give the defaults.
RecordingPreferences load_recording_preferences(dispatch::AppHandle& app);
RecordingPreferences load_recording_preferences(runtime::StoreRegistry* stores);
Result<void> save_recording_preferences(dispatch::AppHandle& app, const RecordingPreferences& preferences);
Result<void> save_recording_preferences(runtime::StoreRegistry* stores, const RecordingPreferences& preferences);

// The store files that the handle-less lookup reads; installed by the shell at start-up.
void set_preferences_stores(std::weak_ptr<runtime::StoreRegistry> stores);

// The configured recordings folder; the default one while the stored folder is empty.
std::filesystem::path get_recordings_folder(dispatch::AppHandle& app);
std::filesystem::path get_recordings_folder();

}  // namespace ql::recording_files
