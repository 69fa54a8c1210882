#pragma once
// The print window of one summary: the payload goes to the pending print slot, which the
// print page reads with `get_pending_summary_print`, and a fresh "summary-print" window
// shows "/print-summary.html".

#include <optional>
#include <string>

#include "common/result.h"
#include "dispatch/monitor.h"

namespace ql::dispatch {
class AppHandle;
class Window;
}

namespace ql::summary {

inline constexpr const char* SUMMARY_PRINT_LABEL = "summary-print";
inline constexpr const char* SUMMARY_PRINT_PAGE = "/print-summary.html";
inline constexpr int SUMMARY_PRINT_WIDTH = 840;
inline constexpr int SUMMARY_PRINT_HEIGHT = 1000;
inline constexpr const char* DEFAULT_PRINT_TITLE = "会议总结";

// Room left on the monitor for the desktop's panels and the window's title bar, logical pixels.
inline constexpr int SUMMARY_PRINT_SCREEN_MARGIN = 80;
inline constexpr int SUMMARY_PRINT_MIN_HEIGHT = 300;

// The window's height in logical pixels: SUMMARY_PRINT_HEIGHT, less where the primary monitor is
// too short to show it whole (its print button and hint sit at the top, the rest scrolls).
int summary_print_height(const std::optional<dispatch::Monitor>& primary);

// The window title: `title` unless it is blank.
std::string summary_print_title(const std::string& title);

// An open print window is destroyed first, so the new one can take the label.
Result<void> open_summary_print_window(const std::string& title, const std::string& html, dispatch::AppHandle& app);

// Prints the calling window, the print page's own.
Result<void> print_window(dispatch::Window& window);

}  // namespace ql::summary
