#pragma once
// The tray icon "main-tray" with its menu.

#include "common/result.h"

namespace ql::dispatch { class AppHandle; }

namespace ql::tray {

Result<void> create_tray(dispatch::AppHandle& app);

}  // namespace ql::tray
