#pragma once
// The stop command's body: recording control's stop, then the application's own finishing
// steps (the recording flag, the tray, the subtitle lines, the save folder and the
// recording-stopped notification). The main-window close runs it with an empty save path.

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "recording/stop_services.h"

namespace ql::dispatch {
class AppHandle;
class Registry;
}  // namespace ql::dispatch

namespace ql::app {

// Errors: "Failed to stop recording: {}", "Failed to create save directory: {}". Blocks the
// calling task until the stop has ended.
Result<void> stop_recording_body(dispatch::AppHandle& app, const std::string& save_path,
                                 const recording::StopServices& services = recording::default_stop_services());

// The folder a save path needs: its parent, when the trimmed path is not blank, "nul" in
// any case or "/dev/null", and the parent is absolute. None otherwise.
std::optional<std::filesystem::path> save_folder_of(const std::string& save_path);

// Binds `stop_recording` and makes this body the stop of a recording whose capture ended by
// itself.
void register_stop_recording_command(dispatch::Registry& r);

}  // namespace ql::app
