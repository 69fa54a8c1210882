#include "shared/session_state.h"

namespace ql::recording {

// active_recording_is_paused lives with the state queries.

std::atomic<bool> AUDIO_TEST_ACTIVE{false};

}  // namespace ql::recording
