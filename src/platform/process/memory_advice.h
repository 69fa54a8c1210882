#pragma once
// Hints to the kernel about how the process will use a block of its own memory.

#include <cstddef>

namespace ql::platform {

// Asks for 2 MiB pages on the whole 2 MiB pieces inside [data, data + bytes), for a large
// buffer that is about to be filled from start to end: far fewer page faults than 4 KiB
// pages. Only a hint: nothing changes when the kernel declines, and the contents stay.
void prefer_huge_pages(void* data, std::size_t bytes) noexcept;

}  // namespace ql::platform
