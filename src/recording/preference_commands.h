#pragma once
// The pages' commands on the recording preferences, the recordings folder and the capture
// back-end for system audio (one fixed back-end here).

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shared/record_arg.h"
#include "common/result.h"
#include "recording_files/recording_preferences.h"

namespace ql::dispatch {
class AppHandle;
class Registry;
}  // namespace ql::dispatch

namespace ql::dispatch {
template <>
struct RecordArg<recording_files::RecordingPreferences> {
    static constexpr std::string_view name = "RecordingPreferences";
    static Result<recording_files::RecordingPreferences> decode(const nlohmann::json& value) {
        return recording_files::preferences_from_json(value);
    }
};
}  // namespace ql::dispatch

namespace ql::recording {

inline constexpr const char* AUDIO_BACKEND_ID = "screencapturekit";

Result<nlohmann::ordered_json> get_recording_preferences(dispatch::AppHandle& app);
// Takes the folder, autoSave and a non-null model from the argument; the rest stays stored.
Result<void> set_recording_preferences(const recording_files::RecordingPreferences& preferences, dispatch::AppHandle& app);
Result<std::string> get_default_recordings_folder_path();
// Blocks until the picker closes; none when the user cancels. Nothing is stored.
Result<std::optional<std::string>> select_recording_folder(dispatch::AppHandle& app);
// Creates the stored folder when missing and shows it in the file manager.
Result<void> open_recordings_folder(dispatch::AppHandle& app);
Result<nlohmann::ordered_json> get_audio_backend_info();
Result<std::vector<std::string>> get_available_audio_backends();
Result<std::string> get_current_audio_backend();
Result<void> set_audio_backend(const std::string& backend);

void register_recording_commands(dispatch::Registry& r);

}  // namespace ql::recording
