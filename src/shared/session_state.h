#pragma once
// What recording control tells recognition about the running recording.

#include <atomic>

namespace ql::recording {

// Whether the recording in RECORDING_MANAGER is paused; false when the slot is empty. Takes
// the slot's lock.
bool active_recording_is_paused();

// True from a voice model test start's first log line until the test ends or fails. Read,
// never written, by recognition.
extern std::atomic<bool> AUDIO_TEST_ACTIVE;

}  // namespace ql::recording
