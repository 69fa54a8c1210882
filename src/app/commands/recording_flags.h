#pragma once

#include <atomic>

namespace ql::app {

// Set by `start_recording` after a successful start, cleared whenever a stop sequence ends
// (succeeded or failed), whoever started it. False at process start.
extern std::atomic<bool> app_recording_flag;

}  // namespace ql::app
