#include "recording/session_state.h"

namespace ql::recording {

// Stand-in until pausing a recording lands.
bool active_recording_is_paused() { return false; }

std::atomic<bool> audio_test_active{false};

}  // namespace ql::recording
