#pragma once
// The notifications shown when a recording starts and stops.

#include <memory>
#include <optional>
#include <string>

#include "common/result.h"

namespace ql::dispatch { class AppHandle; }
namespace ql::app { struct NotificationSlot; }

namespace ql::notifications {

// Reads the slot under its read lock; the error text is only logged by the callers.
// Stand-in until recording notifications land: logs the meeting and succeeds.
Result<void> show_recording_started_notification(dispatch::AppHandle& app,
                                                 const std::shared_ptr<app::NotificationSlot>& slot,
                                                 const std::optional<std::string>& meeting_name);

// Stand-in until recording notifications land: logs and succeeds.
Result<void> show_recording_stopped_notification(dispatch::AppHandle& app,
                                                 const std::shared_ptr<app::NotificationSlot>& slot);

}  // namespace ql::notifications
