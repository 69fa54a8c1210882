#pragma once
// Reopening a recording's capture streams while it runs: on the current default devices
// (the default-device follower) or on one named device (the reconnect command).

#include <string>

#include "common/result.h"

namespace ql::dispatch { class Registry; }

namespace ql::recording {

// Runs RecordingManager::rebuild_streams_with_defaults on the blocking pool and waits for it:
// its error text, or "Rebuild task panicked: {}" when the job itself failed.
Result<void> rebuild_streams_in_blocking_job();

// The command body: "SystemAudio" or "Microphone" (else "Invalid device type: {}"), then the
// reconnection on the blocking pool; false when the device is not listed.
Result<bool> attempt_device_reconnect_command(const std::string& device_name, const std::string& device_type);

void register_device_reconnect_command(dispatch::Registry& r);

}  // namespace ql::recording
