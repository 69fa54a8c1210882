#pragma once
// Top-level commands with short bodies.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch/app_handle.h"
#include "common/result.h"
#include "shared/event_payloads.h"
#include "shared/predicates.h"

namespace ql::app {

Result<shared::ProcessingQueueStatus> get_transcription_status();
// One Info line "[floatprobe] <msg>" under app_lib::floating_ball.
Result<void> floating_ball_diag(const std::string& msg);
Result<void> print_window(dispatch::Window& window);
// A failed lookup only makes its member null.
Result<shared::DefaultDeviceNames> get_default_audio_devices();
Result<std::vector<shared::LocalSummaryModel>> summary_local_models();
Result<void> open_system_sound_settings();
Result<void> focus_main_window(dispatch::AppHandle& app);
Result<void> clear_all_model_backends();
// Moves the calling window with the pointer; the shell's error text passes through unchanged.
Result<void> start_window_drag(dispatch::Window& window);

}  // namespace ql::app
