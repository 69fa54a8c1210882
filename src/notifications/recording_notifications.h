#pragma once
// The toasts that tell the user a recording has started or stopped. With a manager in the
// slot they go through its filter; without one the started toast first creates a manager,
// and when that fails (and always for the stopped toast) a direct toast honours only the
// file's switch. Callers log an error result; the recording never depends on it.
//
// Both block on the settings file and the toast's D-Bus call: call them off the GTK thread.

#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "notifications/records.h"

namespace ql::dispatch { class AppHandle; }
namespace ql::dispatch { struct NotificationSlot; }

namespace ql::notifications {

// The English bodies; the toasts carry the interface language's (notification_texts).
inline constexpr const char* RECORDING_STOPPED_BODY = "Recording has been stopped and saved";
inline constexpr const char* RECORDING_STOPPED_DIRECT_BODY = "Recording has stopped";

// The recording-started notification: High priority, five seconds.
Notification recording_started_notification(const std::optional<std::string>& meeting_name);

// A null slot counts as an empty one.
Result<void> show_recording_started_notification(dispatch::AppHandle& app,
                                                 const std::shared_ptr<dispatch::NotificationSlot>& slot,
                                                 const std::optional<std::string>& meeting_name);

Result<void> show_recording_stopped_notification(dispatch::AppHandle& app,
                                                 const std::shared_ptr<dispatch::NotificationSlot>& slot);

// A pause (paused true) or a resume of a running recording; as the stopped toast, with the
// paused or resumed switch (on by default).
Result<void> show_recording_paused_notification(dispatch::AppHandle& app,
                                                const std::shared_ptr<dispatch::NotificationSlot>& slot, bool paused);

}  // namespace ql::notifications
