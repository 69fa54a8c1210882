#include "notifications/notification_manager.h"

namespace ql::notifications {

// Settings are not persisted until the notification settings file exists: the manager keeps
// its state in memory.
Result<void> NotificationManager::set_consent(bool granted) {
    consent_ = granted;
    return {};
}

Result<void> NotificationManager::request_permission() {
    permission_ = true;
    return {};
}

Result<std::shared_ptr<NotificationManager>> initialize_notification_manager(dispatch::AppHandle&) {
    return std::make_shared<NotificationManager>();
}

}  // namespace ql::notifications
