#include "shared/session_state.h"

namespace ql::recording {

std::atomic<bool> AUDIO_TEST_ACTIVE{false};

}  // namespace ql::recording
