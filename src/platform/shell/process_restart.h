#pragma once
// Starting the program again in place of this process.

#include <filesystem>

#include "common/result.h"

namespace ql::platform::shell {

// The executable a restart starts: after an update has been installed, the new
// bin/quorumlane (the running image is still the replaced file). Any thread.
void set_restart_executable(std::filesystem::path executable);
// What a restart would start now: the executable set above, else the running one
// ("/proc/self/exe").
std::filesystem::path restart_executable();

// Replaces the process with a new run of restart_executable() with the same arguments.
// Returns only when that fails.
Result<void> restart_process();

}  // namespace ql::platform::shell
