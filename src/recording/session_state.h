#pragma once
// What recording control tells recognition about the running recording.

#include <atomic>

namespace ql::recording {

// Whether the recording in RECORDING_MANAGER is paused; false when the slot is empty. Takes
// the slot's lock.
bool active_recording_is_paused();

// True while the voice model test runs. Read, never written, by recognition.
// Stand-in until the voice model test lands: nothing sets it except tests.
extern std::atomic<bool> audio_test_active;

}  // namespace ql::recording
