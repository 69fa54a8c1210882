#pragma once
// Process-wide flags of recording control, false at process start.

#include <atomic>

namespace ql::recording {

// Set by the start flows once a recording's capture has started; cleared by the stop
// sequence once the recording has stopped.
extern std::atomic<bool> IS_RECORDING;

// Taken by the stop sequence, so one stop runs at a time.
// Stand-in until the stop sequence lands: nothing takes it yet except tests.
extern std::atomic<bool> stop_in_progress;

}  // namespace ql::recording
