#pragma once
// The threads of this process by the names they gave themselves (cut to 15 bytes, as the
// system keeps them), for tests that check a loop has ended rather than sleep and hope.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace ql::test {

// How many threads of this process are named `name` now.
std::size_t threads_named(std::string_view name);

// Waits (real time, up to `limit`) until no thread is named `name`; a joined thread may stay
// listed for a moment after its join returns. True when none is left.
bool wait_no_thread_named(std::string_view name, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace ql::test
