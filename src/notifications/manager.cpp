/*
 * Decides whether a notification becomes a toast and keeps the settings file and its in-memory
 * copy in step. Setters write the file first and touch the copy, under its exclusive lock, after
 * that succeeded. Showing a notification initialises the manager if needed, takes a snapshot of
 * the relevant settings and then works without the lock. The free functions at the end build an
 * initialised manager and place it in the shared slot, whose lock is separate from the manager's
 * own two.
 */
#include "notifications/manager.h"

#include <algorithm>
#include <mutex>

#include "dispatch/startup_slots.h"
#include "common/log.h"
#include "notifications/notification_texts.h"

namespace ql::notifications {
namespace {

constexpr const char* LOG_TARGET = "app_lib::notifications::manager";
// Used by the free functions at the end, so their log lines appear under the commands target, not
// the manager's.
constexpr const char* COMMANDS_TARGET = "app_lib::notifications::commands";

bool kind_switch(const NotificationSettings& s, const NotificationType& type) {
    const auto& p = s.notification_preferences;
    using K = NotificationType::Kind;
    // There is no default case, so a compiler can warn when a new kind lacks a switch. Test has no
    // preference and is always on; the return after the switch covers values outside the
    // enumeration, which also count as on.
    switch (type.kind) {
        case K::RecordingStarted: return p.show_recording_started;
        case K::RecordingStopped: return p.show_recording_stopped;
        case K::RecordingPaused: return p.show_recording_paused;
        case K::RecordingResumed: return p.show_recording_resumed;
        case K::TranscriptionComplete: return p.show_transcription_complete;
        case K::MeetingReminder: return p.show_meeting_reminders;
        case K::SystemError: return p.show_system_errors;
        case K::Test: return true;
    }
    return true;
}

}  // namespace

NotificationManager::NotificationManager(NotificationSettingsStore store, NotificationSettings settings)
    : store_(std::move(store)), settings_(std::move(settings)) {}

Result<std::shared_ptr<NotificationManager>> NotificationManager::create(dispatch::AppHandle& app) {
    auto store = notifications_file_path(app);
    if (!store) return std::move(store).error();
    // A failed write-back still leaves a working manager, on the defaults.
    auto settings = load_or_create_notification_settings(*store).value_or(NotificationSettings{});
    // The store is moved only now because loading the settings above still reads it.
    auto manager = std::make_shared<NotificationManager>(std::move(*store), std::move(settings));
    log_info(LOG_TARGET, "NotificationManager created successfully");
    return manager;
}

Result<void> NotificationManager::initialize() {
    // Held across the file access: concurrent initialisations run one after another.
    std::unique_lock lock(initialized_lock_);
    // Checked under the exclusive lock, so a call that waited for another initialisation sees its
    // result and does not ask for permission again.
    if (initialized_) return {};
    log_info(LOG_TARGET, "Initializing notification system...");

    // This first read serves the log line alone; missing consent does not stop the initialisation.
    auto first = load_notification_settings(store_);
    if (!first || !first->consent_given)
        log_info(LOG_TARGET, "First launch detected, notification consent will be requested by UI");

    auto current = load_notification_settings(store_);
    // An unreadable record is treated like a missing permission, so the system is asked again.
    if (!current || !current->system_permission_granted) {
        const bool granted = system_.request_permission();
        // A failed write returns with the flag still false, so the next call tries again. A
        // refused permission is recorded and still counts as initialised.
        if (auto r = update_system_permission(store_, granted); !r) return r;
        if (granted) log_info(LOG_TARGET, "System notification permission granted");
        else log_warn(LOG_TARGET, "System notification permission was not granted");
    }
    initialized_ = true;
    log_info(LOG_TARGET, "Notification system initialized successfully");
    return {};
}

Result<void> NotificationManager::show_notification(Notification notification) {
    bool initialized = false;
    {
        // The shared lock must be released before initialize(), which locks the same mutex
        // exclusively. Two threads may both see false here; initialize() checks again and does the
        // work once.
        std::shared_lock lock(initialized_lock_);
        initialized = initialized_;
    }
    if (!initialized) {
        if (auto r = initialize(); !r) return r;
    }

    // All values are copied under one lock, so they belong to the same version of the settings,
    // and the lock is free again before the system is asked or a toast is shown.
    bool consent = false, permission = false, manual_dnd = false, respect_dnd = false, kind_on = false;
    {
        std::shared_lock lock(settings_lock_);
        consent = settings_.consent_given;
        permission = settings_.system_permission_granted;
        manual_dnd = settings_.manual_dnd_mode;
        respect_dnd = settings_.respect_do_not_disturb;
        kind_on = kind_switch(settings_, notification.notification_type);
    }
    // The system is asked only when manual mode is off and the user chose to respect its
    // do-not-disturb.
    const bool dnd = manual_dnd || (respect_dnd && system_.get_system_dnd_status());
    // Critical priority overrides do-not-disturb but nothing else. With manual mode on, and
    // consent, permission and the kind's switch given, a Critical notification is shown and a
    // Normal one is skipped; without consent both are skipped.
    const bool skip = !consent || !permission || (dnd && notification.priority != NotificationPriority::Critical) ||
                      !kind_on;
    if (skip) {
        log_info(LOG_TARGET, "Skipping notification due to settings: {}", notification.title);
        return {};
    }
    log_info(LOG_TARGET, "Showing notification: {} - {}", notification.title, notification.body);
    return system_.show_system_notification(notification);
}

Result<void> NotificationManager::show_test_notification() {
    // Goes straight to the system, so it needs neither initialisation nor consent and ignores
    // do-not-disturb.
    auto n = Notification::create(notification_texts().test, NotificationType{.kind = NotificationType::Kind::Test});
    n.priority = NotificationPriority::Normal;
    n.timeout = NotificationTimeout{.kind = NotificationTimeout::Kind::Seconds, .seconds = 5};
    return system_.show_system_notification(n);
}

Result<void> NotificationManager::set_consent(bool consent) {
    // If the write fails, the in-memory value stays as it was and still matches the last one known
    // to be saved. The lock is taken after the file access so readers do not wait on the disk.
    if (auto r = update_notification_consent(store_, consent); !r) return r;
    std::unique_lock lock(settings_lock_);
    settings_.consent_given = consent;
    log_info(LOG_TARGET, "User consent set to: {}", consent);
    return {};
}

Result<void> NotificationManager::set_manual_dnd(bool enabled) {
    // The same order as for consent: a failed write leaves the active mode unchanged.
    if (auto r = set_manual_dnd_mode(store_, enabled); !r) return r;
    std::unique_lock lock(settings_lock_);
    settings_.manual_dnd_mode = enabled;
    log_info(LOG_TARGET, "Manual DND mode set to: {}", enabled);
    return {};
}

Result<bool> NotificationManager::request_permission() {
    const bool granted = system_.request_permission();
    // A refusal is stored as well, replacing an earlier grant; from then on the filter skips
    // notifications until permission is granted again.
    if (auto r = update_system_permission(store_, granted); !r) return std::move(r).error();
    std::unique_lock lock(settings_lock_);
    settings_.system_permission_granted = granted;
    return granted;
}

Result<void> NotificationManager::update_settings(NotificationSettings settings) {
    const auto& prefs = settings.notification_preferences;
    log_info(LOG_TARGET, "📝 Updating notification settings:");
    log_info(LOG_TARGET, "   show_recording_started: {}", prefs.show_recording_started);
    log_info(LOG_TARGET, "   show_recording_stopped: {}", prefs.show_recording_stopped);
    const auto& minutes = prefs.meeting_reminder_minutes;
    // Checked before anything is written, so one bad entry rejects the whole update: 1440 passes,
    // 1441 does not, and an empty list passes.
    if (std::any_of(minutes.begin(), minutes.end(), [](std::uint64_t m) { return m > MAX_MEETING_REMINDER_MINUTES; }))
        return Error{ErrorKind::InvalidInput, "Meeting reminder cannot be more than 24 hours (1440 minutes)"};
    if (auto r = save_notification_settings(store_, settings); !r) return r;
    log_info(LOG_TARGET, "💾 Settings saved to disk");
    std::unique_lock lock(settings_lock_);
    // The references to the preferences and minutes taken above point into this object and must
    // not be used after the move.
    settings_ = std::move(settings);
    log_info(LOG_TARGET, "✅ Notification settings updated successfully");
    return {};
}

NotificationSettings NotificationManager::get_settings() const {
    std::shared_lock lock(settings_lock_);
    // Returns a copy, so the caller needs no lock and later updates do not change what it holds.
    return settings_;
}

NotificationStats NotificationManager::get_stats() const {
    std::shared_lock lock(settings_lock_);
    // The system's do-not-disturb is reported even when the user does not respect it, so it can be
    // true here while is_dnd_active() returns false. The recording flag reflects the started
    // switch alone.
    return NotificationStats{
        .consent_given = settings_.consent_given,
        .system_permission_granted = settings_.system_permission_granted,
        .manual_dnd_active = settings_.manual_dnd_mode,
        .system_dnd_active = system_.get_system_dnd_status(),
        .recording_notifications_enabled = settings_.notification_preferences.show_recording_started,
        .meeting_reminders_enabled = settings_.notification_preferences.show_meeting_reminders,
    };
}

bool NotificationManager::is_dnd_active() const {
    std::shared_lock lock(settings_lock_);
    // Applies the same rule as the filter in show_notification, so a change to one belongs in the
    // other too.
    if (settings_.manual_dnd_mode) return true;
    return settings_.respect_do_not_disturb && system_.get_system_dnd_status();
}

bool NotificationManager::is_initialized() const {
    std::shared_lock lock(initialized_lock_);
    return initialized_;
}

Result<std::shared_ptr<NotificationManager>> initialize_notification_manager(dispatch::AppHandle& app) {
    log_info(COMMANDS_TARGET, "Initializing notification manager...");
    auto manager = NotificationManager::create(app);
    if (!manager) return manager;
    // A manager that fails to initialise is dropped here, so callers never receive one that is
    // half set up.
    if (auto r = (*manager)->initialize(); !r) return std::move(r).error();
    log_info(COMMANDS_TARGET, "Notification manager initialized successfully");
    return manager;
}

Result<void> initialize_notification_manager_manual(dispatch::AppHandle& app, dispatch::NotificationSlot& slot) {
    log_info(COMMANDS_TARGET, "Manual initialization of notification manager requested");
    {
        // The read lock covers just this check. A filled slot is a success and nothing is created.
        std::shared_lock lock(slot.lock);
        if (slot.manager) return {};
    }
    auto manager = initialize_notification_manager(app);
    if (!manager) {
        log_error(COMMANDS_TARGET, "Failed to initialize notification manager manually: {}", manager.error().message);
        return Error{manager.error().kind,
                     fmt::format("Failed to initialize notification manager: {}", manager.error().message)};
    }
    // The manager is built before the exclusive lock is taken, so commands using the slot are not
    // held up by the file access or the permission request, only by the pointer assignment.
    std::unique_lock lock(slot.lock);
    slot.manager = std::move(*manager);
    log_info(COMMANDS_TARGET, "Notification manager initialized successfully via manual command");
    return {};
}

}  // namespace ql::notifications
