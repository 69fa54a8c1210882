#include "transcription/remote_service.h"

namespace ql::transcription {

// Until remote recognition is configurable nothing is stored: defaults apply, no mode is
// streaming, and the channel cannot be reached.
void load_remote_asr_config() {}
bool remote_endpoint_configured() { return true; }
bool is_remote_streaming_asr() { return false; }
Result<void> warm_streaming_channel() {
    return Error{ErrorKind::Unsupported, "remote streaming recognition is not available"};
}

}  // namespace ql::transcription
