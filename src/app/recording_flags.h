#pragma once

#include <atomic>

namespace ql::app {

// Set by `start_recording` after a successful start, cleared by the stop command's body when
// its stop sequence succeeds or fails. False at process start.
extern std::atomic<bool> app_recording_flag;

}  // namespace ql::app
