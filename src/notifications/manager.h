#pragma once
// The one place that decides whether a notification is shown: consent, recorded system
// permission, do-not-disturb and the per-kind switches, over an in-memory copy of the
// settings that changes only after the file did.
//
// Every operation may block on the settings file or the toast's D-Bus call: run them on the
// blocking pool. Locks: the settings copy and the initialised flag each sit behind their own
// reader-writer lock; no operation holds both, and none holds the settings lock across file
// access or a toast.

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "common/result.h"
#include "notifications/records.h"
#include "notifications/settings.h"
#include "notifications/system.h"

namespace ql::dispatch { class AppHandle; }
namespace ql::dispatch { struct NotificationSlot; }

namespace ql::notifications {

// The English body; the toast carries the interface language's (notification_texts).
inline constexpr const char* TEST_NOTIFICATION_BODY =
    "This is a test notification to verify the system is working correctly";
inline constexpr std::uint64_t MAX_MEETING_REMINDER_MINUTES = 1440;

class NotificationManager {
public:
    // Resolves the settings file and starts from its record written back (the defaults when
    // it is missing, unreadable or cannot be written). Not yet initialised.
    static Result<std::shared_ptr<NotificationManager>> create(dispatch::AppHandle& app);

    NotificationManager(NotificationSettingsStore store, NotificationSettings settings);
    NotificationManager(const NotificationManager&) = delete;
    NotificationManager& operator=(const NotificationManager&) = delete;

    // Records the system permission in the file when it is not there yet. Runs once: later
    // calls return at once. Changes only the file, not the in-memory copy.
    Result<void> initialize();
    // The filter; a skipped notification is a success.
    Result<void> show_notification(Notification notification);
    // Shown without any filter.
    Result<void> show_test_notification();
    Result<void> set_consent(bool consent);
    Result<void> set_manual_dnd(bool enabled);
    Result<bool> request_permission();
    // Replaces the whole record; refuses a reminder above 1440 minutes.
    Result<void> update_settings(NotificationSettings settings);

    NotificationSettings get_settings() const;
    NotificationStats get_stats() const;
    bool is_dnd_active() const;
    bool get_system_dnd_status() const { return system_.get_system_dnd_status(); }
    bool is_initialized() const;
    Result<void> clear_all_notifications() { return system_.clear_all(); }

    // The recording toasts: each checks its switch, then goes through the filter.
    Result<void> show_recording_started(const std::optional<std::string>& meeting_name);
    Result<void> show_recording_stopped();
    // The paused or resumed toast, through the filter (which reads its switch).
    Result<void> show_recording_paused(bool paused);

    const NotificationSettingsStore& store() const { return store_; }

private:
    SystemNotifications system_;
    NotificationSettingsStore store_;
    mutable std::shared_mutex settings_lock_;
    NotificationSettings settings_;
    mutable std::shared_mutex initialized_lock_;
    bool initialized_ = false;
};

// Creates and initialises a manager; the caller puts it into the slot.
Result<std::shared_ptr<NotificationManager>> initialize_notification_manager(dispatch::AppHandle& app);

// Fills an empty slot with a new manager; a filled slot is left as it is. The error text is
// "Failed to initialize notification manager: <reason>".
Result<void> initialize_notification_manager_manual(dispatch::AppHandle& app, dispatch::NotificationSlot& slot);

}  // namespace ql::notifications
