#include "platform/process/memory_advice.h"

#include <sys/mman.h>

#include <cstdint>

namespace ql::platform {

void prefer_huge_pages(void* data, std::size_t bytes) noexcept {
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{1} << 21;
    if (!data || bytes < HUGE_PAGE) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (start + bytes) & ~(HUGE_PAGE - 1);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace ql::platform
