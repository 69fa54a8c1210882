#pragma once
// The recording state the tray menu shows, and the menu of each state.

#include <string_view>

#include "platform/tray/tray_menu_rows.h"

namespace ql::tray {

enum class TrayRecordingState { Stopped, Starting, Recording, Pausing, Paused, Resuming, Stopping };

// The state's name in log lines ("Stopped", …).
std::string_view state_name(TrayRecordingState state);

// The state's own items, then the common tail.
platform::tray::Menu build_tray_menu(TrayRecordingState state);

}  // namespace ql::tray
