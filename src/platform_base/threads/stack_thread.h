#pragma once
// Runs a function on a new thread with a stack of a chosen size and waits for it. For work
// that needs far more stack than a default thread has (deeply nested builders).

#include <cstddef>
#include <functional>
#include <string>

#include "common/result.h"

namespace ql::platform_base::threads {

// Blocks until `body` has returned on the new thread (named `name`). Fails with
// ErrorKind::Internal when the thread cannot be created; what `body` does on its thread
// (exceptions included) is its own business: catch inside it.
Result<void> run_with_stack(std::size_t stack_bytes, std::string name, std::function<void()> body);

}  // namespace ql::platform_base::threads
