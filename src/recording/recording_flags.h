#pragma once
// Process-wide flags of recording control, false at process start.
//
// Stand-in until recording control exists: nothing sets them yet except tests.

#include <atomic>

namespace ql::recording {

// Set once a recording's capture has started (by any start command); cleared by the stop
// sequence once the recording has stopped.
extern std::atomic<bool> IS_RECORDING;

// Taken by the stop sequence, so one stop runs at a time.
extern std::atomic<bool> stop_in_progress;

}  // namespace ql::recording
