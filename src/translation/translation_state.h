#pragma once
// The translation state one recording builds up: queued final jobs, pending ids, the cache
// of translated lines and the partial slot.

namespace ql::translation {

// Empties all of it, each part under its own lock. A new recording calls it before its
// first line.
void reset_translation_state();

}  // namespace ql::translation
