/*
 * Returns a fresh default-constructed status, reading no state and having no failure path.
 */
#include "transcription/transcription_status.h"

namespace ql::transcription {

Result<shared::ProcessingQueueStatus> get_transcription_status() { return shared::ProcessingQueueStatus{}; }

}  // namespace ql::transcription
