/*
 * Hands the refresh to the delayed background task of the tray actions.
 */
#include "tray/tray_menu.h"

#include "tray/tray_actions.h"

namespace ql::tray {

void update_tray_menu(dispatch::AppHandle& app) { refresh_tray_menu_later(app); }

}  // namespace ql::tray
