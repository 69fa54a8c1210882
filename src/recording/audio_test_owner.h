#pragma once
// A voice test runs on (capture, recogniser, playback) after its start has answered, until a
// page stops it. The exit stops it as it cancels a job: from the first start on, the process
// job registry holds an entry whose cancel stops the test and which leaves once that stop has
// ended.

namespace ql::recording {

// Idempotent; called by every start of a voice test.
void own_audio_tests();

}  // namespace ql::recording
