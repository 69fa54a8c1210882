/*
 * Serves the commands for recording preferences, the recordings folder and the audio back-end, and
 * registers them together with the other recording commands. Preferences are loaded anew for each
 * command that needs them and not kept here, so a change is a load, a merge and a save. The
 * back-end commands answer from one constant. Registration also hands the core services a lookup
 * for the default output device.
 */
#include "recording/preference_commands.h"

#include "dispatch/core_services.h"
#include "dispatch/registry.h"
#include "common/log.h"
#include "platform/open/open_folder.h"
#include "recording/audio_test.h"
#include "recording/device_choice.h"
#include "recording/pause_mute.h"
#include "recording/state_queries.h"
#include "recording/stream_rebuild.h"
#include "platform/shell/file_dialogs.h"

namespace ql::recording {
namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::recording_preferences";
}

Result<nlohmann::ordered_json> get_recording_preferences(dispatch::AppHandle& app) {
    return recording_files::to_json(recording_files::load_recording_preferences(app));
}

// Only the three fields named below are taken over; starting from the stored preferences is what
// keeps the others from being overwritten by the argument.
Result<void> set_recording_preferences(const recording_files::RecordingPreferences& preferences, dispatch::AppHandle& app) {
    auto merged = recording_files::load_recording_preferences(app);
    merged.recordings_folder = preferences.recordings_folder;
    merged.auto_save = preferences.auto_save;
    // An absent model means unchanged, not cleared: with "a" stored and none passed, "a" stays.
    if (preferences.default_asr_model) merged.default_asr_model = preferences.default_asr_model;
    // The error keeps its kind, so callers can still tell causes apart, and gains a prefix naming
    // the step.
    if (auto saved = recording_files::save_recording_preferences(app, merged); !saved)
        return Error{saved.error().kind, fmt::format("Failed to save recording preferences: {}", saved.error().message)};
    return {};
}

Result<std::string> get_default_recordings_folder_path() { return recording_files::default_recordings_folder().string(); }

Result<std::optional<std::string>> select_recording_folder(dispatch::AppHandle&) {
    // The command carries no interface language: the program's own name for the dialog.
    auto chosen = platform::shell::pick_folder("选择录音文件夹");
    // Cancelling is a success with an empty optional, which lets the page tell it from an error.
    if (!chosen) {
        log_info(LOG_TARGET, "User cancelled folder selection");
        return std::optional<std::string>();
    }
    log_info(LOG_TARGET, "User selected recordings folder: {}", *chosen);
    return chosen;
}

Result<void> open_recordings_folder(dispatch::AppHandle& app) {
    const std::string folder = recording_files::load_recording_preferences(app).recordings_folder;
    // The folder has to exist before the file manager is asked to show it, so a failure here ends
    // the command without opening anything.
    if (auto ensured = recording_files::ensure_recordings_folder(folder); !ensured)
        return Error{ensured.error().kind, fmt::format("Failed to create directory: {}", ensured.error().message)};
    if (auto opened = platform::open_folder(folder); !opened)
        return Error{opened.error().kind, fmt::format("Failed to open folder: {}", opened.error().message)};
    log_info(LOG_TARGET, "Opened recordings folder: {}", folder);
    return {};
}

// The answer is an array even though it has one entry, and ordered_json keeps the keys in the
// order they are set.
Result<nlohmann::ordered_json> get_audio_backend_info() {
    nlohmann::ordered_json entry;
    entry["id"] = AUDIO_BACKEND_ID;
    entry["name"] = "ScreenCaptureKit";
    entry["description"] = "Default system audio capture";
    return nlohmann::ordered_json::array({entry});
}

Result<std::vector<std::string>> get_available_audio_backends() {
    // The same constant is reported here, in the info entry and as the current back-end, and it is
    // the one value set_audio_backend accepts.
    return std::vector<std::string>{AUDIO_BACKEND_ID};
}

Result<std::string> get_current_audio_backend() { return std::string(AUDIO_BACKEND_ID); }

// Nothing is stored, since there is nothing to switch. The comparison is exact, so the display
// name "ScreenCaptureKit" is refused while "screencapturekit" succeeds.
Result<void> set_audio_backend(const std::string& backend) {
    if (backend == AUDIO_BACKEND_ID) return {};
    return Error{ErrorKind::Unsupported, fmt::format("Backend {} not available on this platform", backend)};
}

void register_recording_commands(dispatch::Registry& r) {
    using dispatch::RunOn;
    r.bind("get_recording_preferences", &get_recording_preferences);
    r.bind("get_default_recordings_folder_path", &get_default_recordings_folder_path);
    r.bind("get_audio_backend_info", &get_audio_backend_info);
    r.bind("get_available_audio_backends", &get_available_audio_backends);
    r.bind("get_current_audio_backend", &get_current_audio_backend);
    r.bind("set_audio_backend", &set_audio_backend);
    // These wait on the disk, a child process or the user: off the task pool.
    r.bind("set_recording_preferences", &set_recording_preferences, RunOn::Blocking);
    r.bind("select_recording_folder", &select_recording_folder, RunOn::Blocking);
    r.bind("open_recordings_folder", &open_recordings_folder, RunOn::Blocking);
    // Each of these binds the commands of its own area, so a single call to this function
    // registers them all.
    register_pause_mute_commands(r);
    register_state_query_commands(r);
    register_device_reconnect_command(r);
    register_audio_test_commands(r);

    dispatch::CoreServices services;
    // Captures nothing, so it can outlive this call, and it asks afresh each time it runs. The
    // device is reduced to its name, the only part this service returns.
    services.get_default_output_device = []() -> Result<std::string> {
        auto device = get_default_output_device();
        if (!device) return std::move(device).error();
        return device->name;
    };
    // Handed over as a whole once filled; the services not set above keep their initial values.
    dispatch::set_core_services(std::move(services));
}

}  // namespace ql::recording
