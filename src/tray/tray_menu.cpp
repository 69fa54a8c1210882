#include "tray/tray_menu.h"

#include "common/log.h"

namespace ql::tray {

// Stand-in until the tray menu lands.
void update_tray_menu(dispatch::AppHandle&) { log_debug("app_lib::tray", "tray menu refresh requested"); }

}  // namespace ql::tray
