/*
 * Defines the process-wide audio test flag, which starts out false.
 */
#include "shared/session_state.h"

namespace ql::shared {

std::atomic<bool> AUDIO_TEST_ACTIVE{false};

}  // namespace ql::shared
