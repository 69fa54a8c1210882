#pragma once
// The notification service held in the shell's notification slot.

#include <memory>

#include "common/result.h"

namespace ql::dispatch { class AppHandle; }

namespace ql::notifications {

class NotificationManager {
public:
    // Records the user's consent and saves the settings.
    Result<void> set_consent(bool granted);
    // Asks for the system permission (always granted here), records it and saves.
    Result<void> request_permission();

    bool consent() const { return consent_; }
    bool permission() const { return permission_; }

private:
    bool consent_ = false;
    bool permission_ = false;
};

// Creates and initialises a manager; the caller puts it into the slot.
Result<std::shared_ptr<NotificationManager>> initialize_notification_manager(dispatch::AppHandle& app);

}  // namespace ql::notifications
