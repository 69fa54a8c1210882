#include "notifications/recording_notifications.h"

#include "common/json.h"
#include "common/log.h"

namespace ql::notifications {

// Stand-in until recording notifications land.
Result<void> show_recording_started_notification(dispatch::AppHandle&, const std::shared_ptr<app::NotificationSlot>&,
                                                 const std::optional<std::string>& meeting_name) {
    log_info("app_lib::notifications", "recording started notification requested for meeting {}",
             json::debug_optional(meeting_name));
    return {};
}

// Stand-in until recording notifications land.
Result<void> show_recording_stopped_notification(dispatch::AppHandle&, const std::shared_ptr<app::NotificationSlot>&) {
    log_info("app_lib::notifications", "recording stopped notification requested");
    return {};
}

}  // namespace ql::notifications
