#pragma once
// How the C library's heap serves this long-running process of many threads (about 65 while
// recording). Each thread that allocates would otherwise get an arena of its own, up to eight
// per core; memory freed in one stays held by it, and over an hour the partly used pages of
// dozens of arenas add up to tens of MB that no live data needs.

namespace ql::platform {

// At most two arenas for the whole process. Call once at start-up, before other threads
// start; later threads share the two.
void limit_heap_arenas() noexcept;

// Hands the free pages of every arena back to the system. It walks the whole heap, locking
// each arena in turn (a few ms at most): call it at a calm moment, such as after an audio
// checkpoint, never per event.
void return_free_heap_memory() noexcept;

}  // namespace ql::platform
