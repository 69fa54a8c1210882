#pragma once
// Refreshing the tray menu from the recording state.

namespace ql::dispatch { class AppHandle; }

namespace ql::tray {

// Returns at once; 100 ms later a background task sets the menu the recording flags show.
void update_tray_menu(dispatch::AppHandle& app);

}  // namespace ql::tray
