/*
 * Defines the shared atomic pause, which starts at 10 seconds.
 */
#include "transcription/flow_settings.h"

namespace ql::transcription {

std::atomic<std::uint64_t> FLOW_PAUSE_SECS{DEFAULT_FLOW_PAUSE_SECS};

}  // namespace ql::transcription
