/*
 * Starts recordings on behalf of the pages. The entry points log their arguments, run one shared
 * flow that picks named or default devices, then refresh the tray menu and show a notification.
 * start_recording also refuses a second start, hooks the flow to set app_recording_flag and wraps
 * failures in a keyed error; the other entry uses the caller's services untouched and returns the
 * flow's error as it is. Registration binds these together with the stop command.
 */
#include "app/commands/recording_start_commands.h"

#include "app/commands/stop_recording_command.h"
#include "dispatch/startup_slots.h"
#include "dispatch/registry.h"
#include "app/commands/recording_flags.h"
#include "common/json.h"
#include "common/keyed_error.h"
#include "common/log.h"
#include "common/message_keys.h"
#include "notifications/recording_notifications.h"
#include "shared/recording_flags.h"

namespace ql::app {
namespace {

constexpr const char* LOG_TARGET = "app_lib";

using json::debug_optional;

// One named device is enough to take the specific-device path; the other is then passed on empty,
// not replaced by a default here. Only when both are missing does the default-device start run.
Result<void> run_flow(dispatch::AppHandle& app, std::optional<std::string> mic, std::optional<std::string> system,
                      std::optional<std::string> meeting, const recording::StartServices& services) {
    if (mic || system)
        return recording::start_recording_with_specific_devices(app, std::move(mic), std::move(system),
                                                                std::move(meeting), services);
    return recording::start_recording_with_default_devices(app, std::move(meeting), services);
}

// A notification that fails is only logged: the recording is already running, so the command still
// succeeds. `log_success` adds a log line for the success case.
void show_started_notification(dispatch::AppHandle& app, const std::optional<std::string>& meeting, bool log_success) {
    auto shown = notifications::show_recording_started_notification(app, app.state().try_get<dispatch::NotificationSlot>(), meeting);
    if (!shown) log_error(LOG_TARGET, "Failed to show recording started notification: {}", shown.error().message);
    else if (log_success) log_info(LOG_TARGET, "Successfully showed recording started notification");
}

}  // namespace

Result<void> start_recording(std::optional<std::string> mic, std::optional<std::string> system,
                             std::optional<std::string> meeting, dispatch::AppHandle& app,
                             const recording::StartServices& services) {
    // These lines come before any check, so a refused call is traceable in the log too.
    log_info(LOG_TARGET, "🔥 CALLED start_recording with meeting: {}", debug_optional(meeting));
    log_info(LOG_TARGET, "📋 Backend received parameters - mic: {}, system: {}, meeting: {}", debug_optional(mic),
             debug_optional(system), debug_optional(meeting));
    // A start still inside its steps has not set IS_RECORDING yet; it counts as recording too.
    if (shared::IS_RECORDING.load() || recording::start_in_progress())
        return keyed_error(ErrorKind::InvalidInput, message_keys::ALREADY_RECORDING, {});
    if (!mic && !system) log_info(LOG_TARGET, "No devices specified, starting with system defaults");
    // Set inside the start: a stop that waits for the start then clears it, and a flag set
    // after the start could outlast that stop.
    auto flow_services = services;
    // The caller's own hook is captured by copy because this assignment replaces it in
    // flow_services; without the capture it would be lost. The flag is set before that hook runs,
    // so the hook already sees it as true.
    flow_services.started = [outer = services.started](dispatch::AppHandle& a) {
        app_recording_flag.exchange(true);
        if (outer) outer(a);
    };
    // `meeting` is copied, not moved, because the notification below still needs it; the devices
    // are not used again and can be moved.
    if (auto started = run_flow(app, std::move(mic), std::move(system), meeting, flow_services); !started) {
        log_error(LOG_TARGET, "Failed to start audio recording: {}", started.error().message);
        // The tray shows "Starting" while a start it asked for runs; a failed one gives the menu back.
        if (services.update_tray_menu) services.update_tray_menu(app);
        // The original error kind is kept, and the error itself is nested as the "error" parameter
        // of the keyed message.
        return keyed_error(started.error().kind, message_keys::START_FAILED, {{"error", started.error()}});
    }
    // Refreshed after a successful start as well, and before the notification, so the menu does
    // not wait for it. The callback is optional, hence the test.
    if (services.update_tray_menu) services.update_tray_menu(app);
    log_info(LOG_TARGET, "Recording started successfully");
    show_started_notification(app, meeting, true);
    return {};
}

Result<void> start_recording_with_devices_and_meeting(std::optional<std::string> mic, std::optional<std::string> system,
                                                      std::optional<std::string> meeting, dispatch::AppHandle& app,
                                                      const recording::StartServices& services) {
    log_info(LOG_TARGET, "🚀 CALLED start_recording_with_devices_and_meeting - Mic: {}, System: {}, Meeting: {}",
             debug_optional(mic), debug_optional(system), debug_optional(meeting));
    if (!mic && !system)
        log_info(LOG_TARGET, "No devices specified, starting with defaults and meeting: {}", debug_optional(meeting));
    else
        log_info(LOG_TARGET, "Starting with specified devices: mic={}, system={}, meeting={}", debug_optional(mic),
                 debug_optional(system), debug_optional(meeting));
    // The services go in unwrapped, so only the caller's own `started` hook, if there is one,
    // applies on this path.
    if (auto started = run_flow(app, std::move(mic), std::move(system), meeting, services); !started) {
        log_error(LOG_TARGET, "Failed to start recording via start_recording_with_devices_and_meeting: {}",
                  started.error().message);
        // As in start_recording, a failed start must refresh the tray too, or it could go on
        // showing "Starting".
        if (services.update_tray_menu) services.update_tray_menu(app);
        return started;
    }
    log_info(LOG_TARGET, "Recording started successfully via start_recording_with_devices_and_meeting");
    // No success line is logged on this path; a notification failure still is.
    show_started_notification(app, meeting, false);
    return {};
}

void register_recording_start_commands(dispatch::Registry& r) {
    // The stop command is bound here too, so one call registers both starting and stopping.
    register_stop_recording_command(r);
    r.bind("start_recording", [](std::optional<std::string> mic, std::optional<std::string> system,
                                 std::optional<std::string> meeting, dispatch::AppHandle& app) {
        return start_recording(std::move(mic), std::move(system), std::move(meeting), app,
                               recording::default_start_services());
    });
    // The form without a meeting shares the longer command's code and passes nullopt for it, so
    // its log lines carry the longer command's name.
    r.bind("start_recording_with_devices",
           [](std::optional<std::string> mic, std::optional<std::string> system, dispatch::AppHandle& app) {
               return start_recording_with_devices_and_meeting(std::move(mic), std::move(system), std::nullopt, app,
                                                               recording::default_start_services());
           });
    r.bind("start_recording_with_devices_and_meeting",
           [](std::optional<std::string> mic, std::optional<std::string> system, std::optional<std::string> meeting,
              dispatch::AppHandle& app) {
               return start_recording_with_devices_and_meeting(std::move(mic), std::move(system), std::move(meeting),
                                                               app, recording::default_start_services());
           });
}

}  // namespace ql::app
