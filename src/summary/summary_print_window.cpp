/*
 * Opens a window that shows one summary for printing and prints it on request. The payload is
 * stored first, then an open window with the same label is destroyed and a new one is created at a
 * height that fits the primary monitor. All calls share one pending slot and one label, so a later
 * request replaces an earlier one.
 */
#include "summary/summary_print_window.h"

#include <algorithm>

#include <fmt/format.h>

#include "dispatch/app_handle.h"
#include "common/log.h"
#include "shared/predicates.h"
#include "shared/text_utils.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::summary {
namespace {
constexpr const char* LOG_TARGET = "app_lib::print_window";
}

std::string summary_print_title(const std::string& title) {
    return shared::trim_unicode_whitespace(title).empty() ? std::string(DEFAULT_PRINT_TITLE) : title;
}

int summary_print_height(const std::optional<dispatch::Monitor>& primary) {
    // Without a usable monitor size the full height applies. The form !(scale > 0) also catches
    // NaN, which scale <= 0 would let through to the division.
    if (!primary || primary->height <= 0 || !(primary->scale > 0)) return SUMMARY_PRINT_HEIGHT;
    // Height over scale gives logical pixels. 1080 at scale 1.5 is 720, and less the margin of 80
    // that is 640; 2160 at scale 1 gives 2080, cut to 1000; 600 at scale 2 gives 220, raised to
    // 300.
    const int logical = static_cast<int>(primary->height / primary->scale);
    return std::clamp(logical - SUMMARY_PRINT_SCREEN_MARGIN, SUMMARY_PRINT_MIN_HEIGHT, SUMMARY_PRINT_HEIGHT);
}

Result<void> open_summary_print_window(const std::string& title, const std::string& html, dispatch::AppHandle& app) {
    // Has to precede the window's creation, since the new page may ask for the payload as soon as
    // it loads.
    shared::set_pending_summary_print({title, html});
    if (auto open = app.get_window(SUMMARY_PRINT_LABEL)) (void)open->destroy();
    const std::string window_title = summary_print_title(title);
    auto created = app.create_window({.label = SUMMARY_PRINT_LABEL,
                                      .title = window_title,
                                      .page = SUMMARY_PRINT_PAGE,
                                      .width = SUMMARY_PRINT_WIDTH,
                                      .height = summary_print_height(app.monitors().primary),
                                      .centered = true,
                                      .decorated = true,
                                      .resizable = true});
    if (!created) {
        log_error(LOG_TARGET, "Failed to create summary print window: {}", created.error().message);
        return keyed_error(ErrorKind::Internal, message_keys::PRINT_WINDOW_FAILED, {{"error", created.error()}});
    }
    log_info(LOG_TARGET, "Summary print window opened: {}", window_title);
    return {};
}

// Printing starts on the main loop after this reply: the page's own print is its fallback
// only when the call fails.
Result<void> print_window(dispatch::Window& window) { return window.print(); }

}  // namespace ql::summary
