#pragma once
// The system-audio commands. The detector slot is the shell's managed `detectorState`.

#include <string>
#include <vector>

#include "dispatch/startup_slots.h"
#include "common/result.h"

namespace ql::runtime { class EventBus; }
namespace ql::platform::audio { class AudioHost; }
namespace ql::dispatch { class Registry; }

namespace ql::audio_pipeline {

Result<bool> get_system_audio_monitoring_status(dispatch::DetectorSlot& slot);
Result<void> start_system_audio_monitoring(runtime::EventBus& events, dispatch::DetectorSlot& slot);
Result<void> stop_system_audio_monitoring(dispatch::DetectorSlot& slot);
// Output devices whose sound can be captured, in enumeration order (duplicates kept).
Result<std::vector<std::string>> list_system_audio_devices_command(platform::audio::AudioHost& host);
Result<std::vector<std::string>> list_system_audio_devices_command();
// Always "Failed to start system audio capture: System audio capture not yet implemented for this platform".
Result<void> start_system_audio_capture_command();

void register_audio_pipeline_commands(dispatch::Registry& registry);

}  // namespace ql::audio_pipeline
