#include "tray/tray.h"

namespace ql::tray {

// No tray is shown yet; start-up goes on as when the desktop has no tray area.
Result<void> create_tray(dispatch::AppHandle&) { return {}; }

}  // namespace ql::tray
