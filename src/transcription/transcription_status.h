#pragma once
// The processing queue's status as the pages read it: live recognition keeps no queue of
// its own, so the answer is always the idle one.

#include "common/result.h"
#include "shared/event_payloads.h"

namespace ql::transcription {

Result<shared::ProcessingQueueStatus> get_transcription_status();

}  // namespace ql::transcription
