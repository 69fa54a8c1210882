#pragma once

#include "dispatch/registry.h"

namespace ql::history {

// Exports, meeting-folder side files, folder and link opening, and the plain transcript save.
void register_file_commands(dispatch::Registry& r);

}  // namespace ql::history
