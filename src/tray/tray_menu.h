#pragma once
// Refreshing the tray menu from the recording state.

namespace ql::dispatch { class AppHandle; }

namespace ql::tray {

// Rebuilds the menu in the background; no result.
// Stand-in until the tray menu lands: only logs the request.
void update_tray_menu(dispatch::AppHandle& app);

}  // namespace ql::tray
