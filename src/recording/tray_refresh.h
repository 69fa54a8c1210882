#pragma once
// Refreshing the tray menu after the recording flags change. The tray stands above the
// recording (its menu items pause and stop it), so it installs its refresh when a tray icon is
// registered; until then a refresh does nothing.

#include <functional>

namespace ql::dispatch { class AppHandle; }

namespace ql::recording {

void set_tray_menu_refresh(std::function<void(dispatch::AppHandle&)> refresh);
// Returns at once; the installed refresh runs its own delay in the background.
void refresh_tray_menu(dispatch::AppHandle& app);

}  // namespace ql::recording
