/*
 * Carries out the pause, resume and mute commands on the manager held in RECORDING_MANAGER. Pause
 * and resume test IS_RECORDING, then take the slot's lock, test the manager, change its state,
 * announce the change and refresh the tray; the toast follows once the lock is released. The mute
 * commands look only at the manager and work on an atomic flag in its state. A refused pause or
 * resume returns before anything is announced.
 */
#include "recording/pause_mute.h"

#include <mutex>

#include "dispatch/registry.h"
#include "dispatch/startup_slots.h"
#include "common/log.h"
#include "shared/recording_flags.h"
#include "notifications/recording_notifications.h"
#include "recording/recording_manager.h"
#include "recording/tray_refresh.h"

namespace ql::recording {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::recording_commands";

constexpr const char* NOT_ACTIVE = "No recording is currently active";
// Pause and resume report a missing manager with this text, the mute commands with the next one.
constexpr const char* NO_MANAGER = "No recording manager found";
constexpr const char* NO_ACTIVE_RECORDING = "No active recording";

// Called with the slot's lock held, so the events leave in the order in which the flag was
// changed.
void emit_mute(dispatch::AppHandle& app, bool muted) {
    app.events().emit("mic-mute-changed", nlohmann::ordered_json{{"muted", muted}});
}

// After the recording's lock is given back: the toast waits on D-Bus.
void show_paused_toast(dispatch::AppHandle& app, bool paused) {
    // A toast that can't be shown is only logged, because the pause or resume has already taken
    // effect and the command still succeeds.
    auto shown = notifications::show_recording_paused_notification(
        app, app.state().try_get<dispatch::NotificationSlot>(), paused);
    if (!shown) log_error(LOG_TARGET, "Failed to show recording {} notification: {}", paused ? "paused" : "resumed",
                          shown.error().message);
}

}  // namespace

Result<void> pause_recording(dispatch::AppHandle& app) {
    log_info(LOG_TARGET, "Pausing recording");
    // Read before the lock is held, so the recording may end in between; the manager is therefore
    // tested separately under the lock.
    if (!shared::IS_RECORDING.load()) return Error{ErrorKind::InvalidInput, NOT_ACTIVE};
    {
        std::lock_guard lock(RECORDING_MANAGER.lock);
        if (!RECORDING_MANAGER.manager) return Error{ErrorKind::NotFound, NO_MANAGER};
        log_info(MANAGER_TARGET, "Pausing recording");
        // The state decides whether a pause is allowed, and its error goes to the caller
        // unchanged.
        if (auto paused = RECORDING_MANAGER.manager->state()->pause(); !paused) return paused;
        // Announced under the lock, so a resume from another thread can't put its event ahead of
        // this one.
        app.events().emit("recording-paused", nlohmann::ordered_json{{"message", "Recording paused"}});
        refresh_tray_menu(app);
        log_info(LOG_TARGET, "Recording paused successfully");
    }
    show_paused_toast(app, true);
    return {};
}

Result<void> resume_recording(dispatch::AppHandle& app) {
    log_info(LOG_TARGET, "Resuming recording");
    if (!shared::IS_RECORDING.load()) return Error{ErrorKind::InvalidInput, NOT_ACTIVE};
    {
        std::lock_guard lock(RECORDING_MANAGER.lock);
        if (!RECORDING_MANAGER.manager) return Error{ErrorKind::NotFound, NO_MANAGER};
        log_info(MANAGER_TARGET, "Resuming recording");
        const auto& state = RECORDING_MANAGER.manager->state();
        if (auto resumed = state->resume(); !resumed) return resumed;
        // Set only after the resume has succeeded; RecordingManager::start clears it again for a
        // new recording.
        state->resume_marker = true;
        app.events().emit("recording-resumed", nlohmann::ordered_json{{"message", "Recording resumed"}});
        refresh_tray_menu(app);
        log_info(LOG_TARGET, "Recording resumed successfully");
    }
    show_paused_toast(app, false);
    return {};
}

Result<bool> toggle_mic_mute(dispatch::AppHandle& app) {
    // The load and the store below are two steps. Without the lock, two toggles could both read
    // false and both store true, and one press would be lost.
    std::lock_guard lock(RECORDING_MANAGER.lock);
    if (!RECORDING_MANAGER.manager) return Error{ErrorKind::NotFound, NO_ACTIVE_RECORDING};
    auto& muted = RECORDING_MANAGER.manager->state()->mic_muted;
    const bool old = muted.load();
    muted = !old;
    log_info(STATE_TARGET, "🔇 Microphone mute toggled: {} → {}", old, !old);
    emit_mute(app, !old);
    return !old;
}

// The event goes out even when the value doesn't change: muting a muted microphone announces it
// again.
Result<bool> set_mic_mute(bool enabled, dispatch::AppHandle& app) {
    std::lock_guard lock(RECORDING_MANAGER.lock);
    if (!RECORDING_MANAGER.manager) return Error{ErrorKind::NotFound, NO_ACTIVE_RECORDING};
    auto& muted = RECORDING_MANAGER.manager->state()->mic_muted;
    muted = enabled;
    log_info(STATE_TARGET, "{}", enabled ? "🔇 Microphone muted" : "🎤 Microphone unmuted");
    const bool now = muted.load();
    emit_mute(app, now);
    return now;
}

Result<bool> get_mic_mute() {
    // The flag is atomic, but the manager pointer is not, so even a read needs the lock.
    std::lock_guard lock(RECORDING_MANAGER.lock);
    if (!RECORDING_MANAGER.manager) return Error{ErrorKind::NotFound, NO_ACTIVE_RECORDING};
    return RECORDING_MANAGER.manager->state()->mic_muted.load();
}

void register_pause_mute_commands(dispatch::Registry& r) {
    // Callers find these commands by the strings, so renaming a function must leave its string
    // alone.
    r.bind("pause_recording", &pause_recording);
    r.bind("resume_recording", &resume_recording);
    r.bind("toggle_mic_mute", &toggle_mic_mute);
    r.bind("set_mic_mute", &set_mic_mute);
    r.bind("get_mic_mute", &get_mic_mute);
}

}  // namespace ql::recording
