#pragma once
// Opens the desktop's sound settings program. Never goes through a shell.

#include <string>
#include <vector>

#include "common/result.h"

namespace ql::platform {

// Argument lists of the sound settings programs tried, in order.
const std::vector<std::vector<std::string>>& sound_settings_programs();

// Starts the first of the programs found on PATH, without waiting for it (it is reaped in
// the background). Errors: "No sound settings program is installed", or the system's text
// when starting fails.
Result<void> open_sound_settings();

}  // namespace ql::platform
