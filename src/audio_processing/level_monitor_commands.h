#pragma once
// The pages' switch for the live level meters: start, stop and query the level monitor.

#include <string>
#include <vector>

#include "dispatch/app_handle.h"
#include "audio_processing/level_monitor.h"
#include "common/result.h"

namespace ql::audio_processing {

// Emits to every window through the application's event bus.
EventEmitter emitter_for(dispatch::AppHandle& app);

Result<void> start_audio_level_monitoring(const std::vector<std::string>& device_names, dispatch::AppHandle& app);
Result<void> stop_audio_level_monitoring();
Result<bool> is_audio_level_monitoring();

}  // namespace ql::audio_processing
