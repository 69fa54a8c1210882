#pragma once
// Hints to the kernel about how the process will use a block of its own memory.

#include <cstddef>

namespace ql::platform {

// Asks for 2 MiB pages on the whole 2 MiB pieces inside [data, data + bytes), for a large
// buffer that is about to be filled from start to end: far fewer page faults than 4 KiB
// pages. Only a hint: nothing changes when the kernel declines, and the contents stay.
void prefer_huge_pages(void* data, std::size_t bytes) noexcept;

// Takes the whole pages inside [data, data + bytes) out of this process's resident memory.
// Only for memory that maps the program file read-only and was never written (its constant
// data): a later read faults the same bytes back in from the file's cached pages, so any
// thread may read the range meanwhile. Anywhere else it would lose data.
void release_read_only_file_pages(const void* data, std::size_t bytes) noexcept;

// The same for every read-only mapping of the program file and of the libraries shipped with
// it that holds no page of its own (a debugger's breakpoint or a relocated table makes one):
// the code and constant data start-up ran once leave the resident memory, and what runs again
// comes back from the files. Reads /proc/self/smaps (a few ms): call it once, at rest, off the
// main thread.
void release_program_file_pages() noexcept;

}  // namespace ql::platform
