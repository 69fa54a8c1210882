#pragma once
// Starting the program again in place of this process.

#include "common/result.h"

namespace ql::platform::shell {

// Replaces the process with a new run of the same executable and arguments. Returns only
// when that fails.
Result<void> restart_process();

}  // namespace ql::platform::shell
