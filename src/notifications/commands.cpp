/*
 * Exposes the notification manager to the command registry as a set of small handlers. Most of
 * them go through one helper that takes the slot's read lock, reports an empty slot as an error
 * and otherwise runs a lambda on the manager; the handlers add logging and an error prefix. Manual
 * initialisation and the automatic-consent test can also fill the slot, which needs its write
 * lock, so neither may hold the read lock while doing so. Registration at the end binds every
 * handler to the blocking pool.
 */
#include "notifications/commands.h"

#include <mutex>

#include "dispatch/injected_types.h"
#include "dispatch/registry.h"
#include "common/log.h"
#include "notifications/manager.h"

namespace ql::notifications {
namespace {

constexpr const char* LOG_TARGET = "app_lib::notifications::commands";
constexpr const char* NOT_INITIALIZED = "Notification manager not initialized";

using Slot = dispatch::State<dispatch::NotificationSlot>;

// Keeps the error kind so callers can still branch on it, and only extends the text. Prefixes can
// stack: a failed initialisation inside the automatic-consent test reads "Failed to initialize
// manager: Failed to initialize notification manager: <reason>".
Error wrap(const char* prefix, const Error& e) {
    return Error{e.kind, fmt::format("{}: {}", prefix, e.message)};
}

// Runs `op` on the slot's manager while holding the slot's read lock, so a manual
// initialisation waits until it is done.
template <class Op>
auto with_manager(const Slot& slot, Op op) -> decltype(op(std::declval<NotificationManager&>())) {
    std::shared_lock lock(slot->lock);
    // With an empty slot the operation never runs. The Error converts to the operation's own
    // return type, so every operation passed in must return a Result.
    if (!slot->manager) return Error{ErrorKind::NotFound, NOT_INITIALIZED};
    return op(*slot->manager);
}

Result<NotificationStats> get_notification_stats(Slot slot) {
    // get_stats returns a plain value, so the lambda spells out a Result return type to leave room
    // for the empty-slot error.
    return with_manager(slot, [](NotificationManager& m) -> Result<NotificationStats> { return m.get_stats(); });
}

Result<void> test_notification_with_auto_consent(dispatch::AppHandle& app, Slot slot) {
    log_info(LOG_TARGET, "Testing notification with automatic consent");
    bool present = false;
    {
        // The read lock ends with this block because the initialisation below takes the same lock
        // exclusively; holding it across that call would deadlock the thread.
        std::shared_lock lock(slot->lock);
        present = slot->manager != nullptr;
    }
    if (!present) {
        if (auto r = initialize_notification_manager_manual(app, *slot); !r)
            return wrap("Failed to initialize manager", r.error());
    }
    std::shared_lock lock(slot->lock);
    // The slot was unlocked in between, so the pointer is checked again under the lock that now
    // stays held until the toast has been requested.
    if (!slot->manager) return Error{ErrorKind::NotFound, "Manager still not initialized"};
    auto& manager = *slot->manager;
    // Failures of consent and permission are logged and do not stop the test, because the test
    // toast does not pass through the filter that reads them. A successful call leaves consent
    // stored as true.
    if (auto r = manager.set_consent(true); !r) log_error(LOG_TARGET, "Failed to set consent: {}", r.error().message);
    if (auto r = manager.request_permission(); !r)
        log_error(LOG_TARGET, "Failed to request permission: {}", r.error().message);
    if (auto r = manager.show_test_notification(); !r) return wrap("Failed to show test notification", r.error());
    return {};
}

Result<void> initialize_manual(dispatch::AppHandle& app, Slot slot) {
    return initialize_notification_manager_manual(app, *slot);
}

Result<bool> is_notification_system_ready(Slot slot) {
    std::shared_lock lock(slot->lock);
    // An empty slot is a valid answer here, false, and not an error, which is why the shared
    // helper is not used.
    return slot->manager ? slot->manager->is_initialized() : false;
}

Result<void> clear_notifications(Slot slot) {
    log_info(LOG_TARGET, "Clearing all notifications");
    return with_manager(slot, [](NotificationManager& m) { return m.clear_all_notifications(); });
}

Result<void> set_notification_consent(bool consent, Slot slot) {
    log_info(LOG_TARGET, "Setting notification consent: {}", consent);
    return with_manager(slot, [consent](NotificationManager& m) -> Result<void> {
        if (auto r = m.set_consent(consent); !r) return wrap("Failed to set consent", r.error());
        return {};
    });
}

Result<void> set_manual_dnd(bool enabled, Slot slot) {
    log_info(LOG_TARGET, "Setting manual DND mode: {}", enabled);
    return with_manager(slot, [enabled](NotificationManager& m) -> Result<void> {
        if (auto r = m.set_manual_dnd(enabled); !r) return wrap("Failed to set manual DND", r.error());
        return {};
    });
}

Result<bool> get_system_dnd_status(Slot slot) {
    // Reports the system's own state, whatever the user's settings say; is_dnd_active combines it
    // with the manual mode and the respect setting.
    return with_manager(slot, [](NotificationManager& m) -> Result<bool> { return m.get_system_dnd_status(); });
}

Result<bool> is_dnd_active(Slot slot) {
    return with_manager(slot, [](NotificationManager& m) -> Result<bool> { return m.is_dnd_active(); });
}

Result<void> show_test_notification(Slot slot) {
    log_info(LOG_TARGET, "Showing test notification");
    return with_manager(slot, [](NotificationManager& m) -> Result<void> {
        if (auto r = m.show_test_notification(); !r) return wrap("Failed to show test notification", r.error());
        return {};
    });
}

Result<void> show_notification(Notification notification, Slot slot) {
    log_info(LOG_TARGET, "Showing custom notification: {}", notification.title);
    // Capturing by reference and moving out is sound because the helper runs the lambda once,
    // before this function returns. Success does not prove that a toast appeared: a filtered
    // notification also succeeds.
    return with_manager(slot, [&notification](NotificationManager& m) -> Result<void> {
        if (auto r = m.show_notification(std::move(notification)); !r)
            return wrap("Failed to show notification", r.error());
        return {};
    });
}

Result<bool> request_notification_permission(Slot slot) {
    log_info(LOG_TARGET, "Requesting notification permission");
    return with_manager(slot, [](NotificationManager& m) -> Result<bool> {
        auto r = m.request_permission();
        if (!r) return wrap("Failed to request permission", r.error());
        // A refused permission is a successful false; an error means the answer could not be
        // recorded.
        return *r;
    });
}

Result<void> set_notification_settings(NotificationSettings settings, Slot slot) {
    log_info(LOG_TARGET, "Setting notification settings");
    return with_manager(slot, [&settings](NotificationManager& m) -> Result<void> {
        if (auto r = m.update_settings(std::move(settings)); !r) return wrap("Failed to update settings", r.error());
        return {};
    });
}

Result<nlohmann::ordered_json> get_notification_settings(Slot slot) {
    log_info(LOG_TARGET, "Getting notification settings");
    // The manager hands out a copy of its settings, so the JSON is built from a consistent record
    // even if an update follows.
    return with_manager(slot, [](NotificationManager& m) -> Result<nlohmann::ordered_json> {
        return to_json_value(m.get_settings());
    });
}

}  // namespace

void register_notification_commands(dispatch::Registry& r) {
    using dispatch::RunOn;
    // Each may wait on the settings file or on the toast's D-Bus round trip.
    constexpr auto B = RunOn::Blocking;
    // The strings are the names the commands are called by and need not match the C++ function:
    // initialize_manual is bound under a longer name.
    r.bind("get_notification_stats", &get_notification_stats, B);
    r.bind("test_notification_with_auto_consent", &test_notification_with_auto_consent, B);
    r.bind("initialize_notification_manager_manual", &initialize_manual, B);
    r.bind("is_notification_system_ready", &is_notification_system_ready, B);
    r.bind("clear_notifications", &clear_notifications, B);
    r.bind("set_notification_consent", &set_notification_consent, B);
    r.bind("set_manual_dnd", &set_manual_dnd, B);
    r.bind("get_system_dnd_status", &get_system_dnd_status, B);
    r.bind("is_dnd_active", &is_dnd_active, B);
    r.bind("show_test_notification", &show_test_notification, B);
    r.bind("show_notification", &show_notification, B);
    r.bind("request_notification_permission", &request_notification_permission, B);
    r.bind("set_notification_settings", &set_notification_settings, B);
    r.bind("get_notification_settings", &get_notification_settings, B);
}

}  // namespace ql::notifications
