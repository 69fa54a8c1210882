#pragma once
// The print window of one summary: the payload goes to the pending print slot, which the
// print page reads with `get_pending_summary_print`, and a fresh "summary-print" window
// shows "/print-summary.html".

#include <string>

#include "common/result.h"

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

// The window title: `title` unless it is blank.
std::string summary_print_title(const std::string& title);

// An open print window is destroyed first, so the new one can take the label.
Result<void> open_summary_print_window(const std::string& title, const std::string& html, dispatch::AppHandle& app);

// Prints the calling window, the print page's own.
Result<void> print_window(dispatch::Window& window);

}  // namespace ql::summary
