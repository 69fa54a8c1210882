#include "transcription/flow_settings.h"

namespace ql::transcription {

std::atomic<std::uint64_t>& flow_pause_threshold() {
    static std::atomic<std::uint64_t> secs{DEFAULT_FLOW_PAUSE_SECS};
    return secs;
}

}  // namespace ql::transcription
