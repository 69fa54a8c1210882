/*
 * Wraps two glibc malloc controls: a cap on arenas and a trim of free memory.
 */
#include "platform/process/heap_settings.h"

#include <malloc.h>

namespace ql::platform {

void limit_heap_arenas() noexcept {
    constexpr int HEAP_ARENAS = 2;
    (void)mallopt(M_ARENA_MAX, HEAP_ARENAS);
}

void return_free_heap_memory() noexcept { (void)malloc_trim(0); }

}  // namespace ql::platform
