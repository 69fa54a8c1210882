/*
 * Turns the start, stop, pause and resume of a recording into toasts. The free functions look for
 * a manager in the shared slot and, if there is one, hand the event to its member function, which
 * builds a Notification and passes it to show_notification. Without a manager, a start tries to
 * create one and store it in the slot for later events, while the other events go straight to
 * show_direct_toast. The slot's lock guards the manager pointer, and the manager's own settings
 * lock guards the switches.
 */
#include "notifications/recording_notifications.h"

#include <mutex>

#include "dispatch/startup_slots.h"
#include "common/json.h"
#include "common/log.h"
#include "notifications/manager.h"
#include "notifications/notification_texts.h"
#include "notifications/system.h"

namespace ql::notifications {
namespace {

constexpr const char* LOG_TARGET = "app_lib::notifications::commands";
constexpr const char* MANAGER_TARGET = "app_lib::notifications::manager";

// An absent name selects the general sentence, while a present one is appended to the prefix:
// "Weekly sync" gives "Recording started for meeting: Weekly sync" in English. A present but empty
// name still takes the second path and leaves the prefix alone.
std::string started_body(const std::optional<std::string>& meeting_name) {
    const auto& texts = notification_texts();
    if (!meeting_name) return texts.started;
    return texts.started_for + *meeting_name;
}

// The toast without a manager: only the file's switch counts.
Result<void> show_direct_toast(dispatch::AppHandle& app, bool NotificationPreferences::*flag, const std::string& body,
                               const char* disabled_text) {
    // Finding the path also creates the settings folder, so a failure there ends the call before
    // any toast is tried.
    auto store = notifications_file_path(app);
    if (!store) return std::move(store).error();
    // A file that can't be read or parsed counts as the default settings here, so a damaged file
    // doesn't silence the toast. The file is only read, not repaired.
    const auto settings = load_notification_settings(*store).value_or(NotificationSettings{});
    // The member pointer picks the switch, which lets one function serve all four events. A switch
    // that is off is a success, not an error.
    if (!(settings.notification_preferences.*flag)) {
        log_info(LOG_TARGET, "{}", disabled_text);
        return {};
    }
    log_info(LOG_TARGET, "Showing fallback notification directly: {} - {}", PRODUCT_NAME, body);
    if (auto shown = show_toast(PRODUCT_NAME, body); !shown) {
        log_error(LOG_TARGET, "Failed to show fallback notification: {}", shown.error().message);
        // The error kind is kept and only the message gains a prefix, so callers can still tell
        // failures apart by kind.
        return Error{shown.error().kind, fmt::format("Failed to show notification: {}", shown.error().message)};
    }
    log_info(LOG_TARGET, "Successfully showed fallback notification: {}", PRODUCT_NAME);
    return {};
}

}  // namespace

Notification recording_started_notification(const std::optional<std::string>& meeting_name) {
    auto n = Notification::create(started_body(meeting_name),
                                  NotificationType{.kind = NotificationType::Kind::RecordingStarted});
    n.priority = NotificationPriority::High;
    n.timeout = NotificationTimeout{.kind = NotificationTimeout::Kind::Seconds, .seconds = 5};
    return n;
}

// Checks its own switch before building anything, then leaves the final decision to
// show_notification.
Result<void> NotificationManager::show_recording_started(const std::optional<std::string>& meeting_name) {
    bool enabled = false;
    {
        // The switch is copied out and the lock released at the end of this block, so this
        // function doesn't hold the settings lock while the toast is being shown.
        std::shared_lock lock(settings_lock_);
        enabled = settings_.notification_preferences.show_recording_started;
    }
    log_info(MANAGER_TARGET, "🔔 Checking notification settings - show_recording_started: {}", enabled);
    if (!enabled) {
        log_info(MANAGER_TARGET, "🚫 Recording started notification is disabled, skipping");
        return {};
    }
    log_info(MANAGER_TARGET, "✅ Recording started notification is enabled, showing notification");
    return show_notification(recording_started_notification(meeting_name));
}

// Works like show_recording_started, but with the stopped switch, Normal priority and three
// seconds instead of High and five.
Result<void> NotificationManager::show_recording_stopped() {
    bool enabled = false;
    {
        std::shared_lock lock(settings_lock_);
        enabled = settings_.notification_preferences.show_recording_stopped;
    }
    if (!enabled) return {};
    auto n = Notification::create(notification_texts().stopped_saved,
                                  NotificationType{.kind = NotificationType::Kind::RecordingStopped});
    n.priority = NotificationPriority::Normal;
    n.timeout = NotificationTimeout{.kind = NotificationTimeout::Kind::Seconds, .seconds = 3};
    return show_notification(std::move(n));
}

// One function serves both directions: the flag picks the text and the kind together, so the two
// can't disagree.
Result<void> NotificationManager::show_recording_paused(bool paused) {
    const auto& texts = notification_texts();
    auto n = Notification::create(paused ? texts.paused : texts.resumed,
                                  NotificationType{.kind = paused ? NotificationType::Kind::RecordingPaused
                                                                  : NotificationType::Kind::RecordingResumed});
    n.priority = NotificationPriority::Normal;
    n.timeout = NotificationTimeout{.kind = NotificationTimeout::Kind::Seconds, .seconds = 3};
    return show_notification(std::move(n));  // the filter reads the paused or resumed switch
}

Result<void> show_recording_started_notification(dispatch::AppHandle& app,
                                                 const std::shared_ptr<dispatch::NotificationSlot>& given_slot,
                                                 const std::optional<std::string>& meeting_name) {
    log_info(LOG_TARGET, "Attempting to show recording started notification for meeting: {}",
             json::debug_optional(meeting_name));
    // A null slot is replaced by a temporary one, so the code below needs no null checks. A
    // manager created for it is not left in any slot the caller can see.
    const auto slot = given_slot ? given_slot : std::make_shared<dispatch::NotificationSlot>();
    {
        // The shared lock is held through the show call, so the manager can't be swapped out while
        // in use. The block must end before the exclusive lock below is taken, since a thread that
        // waits for exclusive access while holding shared access would block itself.
        std::shared_lock lock(slot->lock);
        if (slot->manager) {
            log_info(LOG_TARGET, "Notification manager found, showing recording started notification");
            return slot->manager->show_recording_started(meeting_name);
        }
    }
    log_info(LOG_TARGET, "Notification manager not initialized, initializing now...");
    // Runs with no slot lock held, so other threads can still use the slot while the manager is
    // set up.
    auto created = initialize_notification_manager(app);
    if (!created) {
        log_error(LOG_TARGET, "Failed to initialize notification manager: {}", created.error().message);
        return show_direct_toast(app, &NotificationPreferences::show_recording_started, started_body(meeting_name),
                                 "Recording started notification is disabled in settings, skipping fallback");
    }
    {
        std::unique_lock lock(slot->lock);
        slot->manager = std::move(*created);
    }
    log_info(LOG_TARGET, "Notification manager initialized, showing notification...");
    std::shared_lock lock(slot->lock);
    // The slot was unlocked between storing the manager and taking the shared lock, so another
    // thread may have emptied it. That case is logged and returned as success, without a toast.
    if (!slot->manager) {
        log_error(LOG_TARGET, "Manager still not available after initialization");
        return {};
    }
    return slot->manager->show_recording_started(meeting_name);
}

Result<void> show_recording_stopped_notification(dispatch::AppHandle& app,
                                                 const std::shared_ptr<dispatch::NotificationSlot>& slot) {
    // A null slot and a slot without a manager both fall through to the direct toast, and the
    // shared lock is released before it starts.
    if (slot) {
        std::shared_lock lock(slot->lock);
        if (slot->manager) return slot->manager->show_recording_stopped();
    }
    log_info(LOG_TARGET, "Notification manager not initialized for stop notification, using fallback...");
    return show_direct_toast(app, &NotificationPreferences::show_recording_stopped, notification_texts().stopped,
                             "Recording stopped notification is disabled in settings, skipping fallback");
}

Result<void> show_recording_paused_notification(dispatch::AppHandle& app,
                                                const std::shared_ptr<dispatch::NotificationSlot>& slot, bool paused) {
    if (slot) {
        std::shared_lock lock(slot->lock);
        if (slot->manager) return slot->manager->show_recording_paused(paused);
    }
    const auto& texts = notification_texts();
    // Text, switch and log line are chosen together, so a pause is governed only by the paused
    // switch and a resume only by the resumed one.
    return paused ? show_direct_toast(app, &NotificationPreferences::show_recording_paused, texts.paused,
                                      "Recording paused notification is disabled in settings, skipping fallback")
                  : show_direct_toast(app, &NotificationPreferences::show_recording_resumed, texts.resumed,
                                      "Recording resumed notification is disabled in settings, skipping fallback");
}

}  // namespace ql::notifications
