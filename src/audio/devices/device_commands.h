#pragma once
// Device, permission and output-device commands, and the desktop's sound settings: plain
// bodies that the dispatcher calls. Each answers a JSON value or one error text.

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "shared/event_payloads.h"

namespace ql::audio {

using CommandResult = Result<nlohmann::ordered_json>;

// Array of {"name", "device_type"} in discovery order.
CommandResult get_audio_devices();
// true when the probe stream on the default microphone played (about 0.5 s), else false.
CommandResult trigger_microphone_permission();
CommandResult check_screen_recording_permission_command();    // true
CommandResult request_screen_recording_permission_command();  // null
// true, from a job on the blocking pool.
CommandResult trigger_system_audio_permission_command();
// Whether the audio server's devices can be enumerated.
CommandResult check_system_audio_permissions_command();
// The default output device's record.
CommandResult get_active_audio_output();
// A failed lookup only makes its member null.
Result<shared::DefaultDeviceNames> get_default_audio_devices();
Result<void> open_system_sound_settings();

}  // namespace ql::audio
