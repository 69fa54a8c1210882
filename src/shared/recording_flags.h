#pragma once
// Process-wide flags of recording control, false at process start.

#include <atomic>

namespace ql::shared {

// Set by the start flows once a recording's capture has started; cleared by the stop
// sequence once the recording has stopped.
extern std::atomic<bool> IS_RECORDING;

// True while a stop started through the stop entry runs, so one stop runs at a time.
extern std::atomic<bool> stop_in_progress;

}  // namespace ql::shared
