#pragma once
// Pausing, resuming and muting the one recording in RECORDING_MANAGER, for the pages and the
// tray. Each holds the slot's lock from its check to its return; every change is announced
// to all windows (`recording-paused`, `recording-resumed`, `mic-mute-changed`).

#include "common/result.h"

namespace ql::dispatch { class AppHandle; class Registry; }

namespace ql::recording {

// Errors: "No recording is currently active", "No recording manager found", or the state's
// "Cannot pause when not recording" / "Recording is already paused".
Result<void> pause_recording(dispatch::AppHandle& app);
// Errors as for pausing, with the state's "Cannot resume when not recording" / "Recording is
// not paused". A successful resume sets the resume marker for the device follower.
Result<void> resume_recording(dispatch::AppHandle& app);

// Mute commands: "No active recording" without a manager; they ignore pause and IS_RECORDING.
Result<bool> toggle_mic_mute(dispatch::AppHandle& app);
Result<bool> set_mic_mute(bool enabled, dispatch::AppHandle& app);
Result<bool> get_mic_mute();

void register_pause_mute_commands(dispatch::Registry& r);

}  // namespace ql::recording
