#pragma once
// The three commands that start a recording. They log what they received, run one of the two
// start flows (the named-device flow when either device is given) and then have the
// recording-started notification shown; `start_recording` also refuses a second recording
// itself, sets `app_recording_flag`, refreshes the tray and prefixes the flow's error.

#include <optional>
#include <string>

#include "common/result.h"
#include "recording/start_flows.h"

namespace ql::dispatch {
class AppHandle;
class Registry;
}  // namespace ql::dispatch

namespace ql::app {

Result<void> start_recording(std::optional<std::string> mic_device_name, std::optional<std::string> system_device_name,
                             std::optional<std::string> meeting_name, dispatch::AppHandle& app,
                             const recording::StartServices& services);
Result<void> start_recording_with_devices_and_meeting(std::optional<std::string> mic_device_name,
                                                      std::optional<std::string> system_device_name,
                                                      std::optional<std::string> meeting_name,
                                                      dispatch::AppHandle& app,
                                                      const recording::StartServices& services);

// `start_recording_with_devices` is the second with no meeting name. Binds `stop_recording`
// too.
void register_recording_start_commands(dispatch::Registry& r);

}  // namespace ql::app
