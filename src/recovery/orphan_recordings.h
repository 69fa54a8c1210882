#pragma once
// Recordings left behind by an earlier run that ended during a recording.

namespace ql::dispatch { class AppHandle; }

namespace ql::recovery {

// Finds recording folders left in the recording state, brings them back into the history and
// emits `orphan-recordings-recovered`. A start-up task; reports its own failures in the log.
void recover_orphan_recordings(dispatch::AppHandle& app);

}  // namespace ql::recovery
