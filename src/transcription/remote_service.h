#pragma once
// The remote recognition service as start-up sees it.

#include "common/result.h"

namespace ql::transcription {

// Reads remote_asr_config.json into the process-wide remote configuration.
void load_remote_asr_config();
// A configured endpoint or the built-in default address: always true.
bool remote_endpoint_configured();
// True when the stored recognition mode is streaming.
bool is_remote_streaming_asr();
// Connects to the streaming recognition channel once and caches the outcome.
Result<void> warm_streaming_channel();

}  // namespace ql::transcription
