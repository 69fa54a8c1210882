#pragma once
// The layer between the manager and the desktop's toasts.

#include <string>

#include "common/result.h"
#include "notifications/records.h"

namespace ql::notifications {

// Shows a desktop toast with a title and a body; the error text is the toast layer's. Blocks
// on a D-Bus round trip.
Result<void> show_toast(const std::string& title, const std::string& body);

class SystemNotifications {
public:
    // Always granted here: the desktop asks no permission of a program. Logs the request.
    bool request_permission() const;
    // There is no do-not-disturb state to read here.
    bool get_system_dnd_status() const { return false; }
    // Toasts already shown stay where they are; only logs.
    Result<void> clear_all() const;
    // Title and body only. Fails with "Failed to show notification: <toast error>".
    Result<void> show_system_notification(const Notification& notification) const;
};

}  // namespace ql::notifications
