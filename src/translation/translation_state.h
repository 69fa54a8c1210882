#pragma once
// The translation state one live session builds up: queued final jobs, submitted ids, the
// cache of translated lines and the partial slot.

#include <cstdint>

namespace ql::translation {

// Empties the queue, the submitted ids and the cache, each under its own lock, then clears
// the partial slot. Raises the session epoch, so a job still in flight is dropped when it
// ends instead of landing under a new line with the same id. A live session calls it
// before its first line.
void reset_translation_state();

// Whether the id was submitted for final translation since the last reset, whatever became
// of the job.
bool was_submitted_for_translation(std::uint64_t sequence_id);

}  // namespace ql::translation
