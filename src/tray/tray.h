#pragma once
// The tray icon "main-tray" with its menu.

#include <cstdint>
#include <vector>

#include "common/result.h"

namespace ql::dispatch { class AppHandle; }

namespace ql::tray {

// The image the tray shows: the program's icon as 8-bit RGBA pixels. Set before create_tray.
void set_tray_icon_image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba);

// Main thread. Builds the icon with the Stopped menu, then refreshes it from the flags.
Result<void> create_tray(dispatch::AppHandle& app);

// Removes the icon and its file's runtime folder (the process ends the icon otherwise).
void destroy_tray();

}  // namespace ql::tray
