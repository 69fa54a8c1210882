/*
 * Passes a notification's title and body to the platform's toast call and rewords a failure for
 * the caller. The permission and clearing methods have no effect on the desktop: they log and
 * report success, so a caller can run the same sequence without special cases.
 */
#include "notifications/system.h"

#include "common/log.h"
#include "platform/notify/toast.h"

namespace ql::notifications {
namespace {

constexpr const char* LOG_TARGET = "app_lib::notifications::system";

}  // namespace

Result<void> show_toast(const std::string& title, const std::string& body) {
    return platform::notify::show_toast(title, body);
}

bool SystemNotifications::request_permission() const {
    log_info(LOG_TARGET, "Requesting notification permission");
    log_info(LOG_TARGET, "Desktop applications may show notifications without asking: permission granted automatically");
    return true;
}

Result<void> SystemNotifications::clear_all() const {
    log_info(LOG_TARGET, "Clearing all notifications");
    return {};
}

Result<void> SystemNotifications::show_system_notification(const Notification& n) const {
    log_info(LOG_TARGET, "Attempting to show notification: {}", n.title);
    log_info(LOG_TARGET, "Showing desktop notification: {}", n.title);
    if (auto shown = show_toast(n.title, n.body); !shown) {
        log_error(LOG_TARGET, "Desktop notification failed: {}", shown.error().message);
        // The toast layer's error kind passes through unchanged, so callers can still branch on
        // it; just the message gains a prefix, "no bus" becoming "Failed to show notification: no
        // bus".
        return Error{shown.error().kind, fmt::format("Failed to show notification: {}", shown.error().message)};
    }
    log_info(LOG_TARGET, "Notification shown successfully: {}", n.title);
    return {};
}

}  // namespace ql::notifications
