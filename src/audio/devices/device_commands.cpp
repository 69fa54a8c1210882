/*
 * Wraps device discovery, the permission probes and the service lookups into the results that a
 * command returns. Most bodies make one call and turn its value into JSON or its failure into an
 * Error. The screen-recording commands answer constants, and the default-device lookup reports
 * success even when it finds nothing.
 */
#include "audio/devices/device_commands.h"

#include <exception>
#include <optional>
#include <string>

#include "audio/devices/audio_permission.h"
#include "audio/devices/device_discovery.h"
#include "audio/devices/output_device_info.h"
#include "common/log.h"
#include "dispatch/core_services.h"
#include "platform/audio/audio_host.h"
#include "runtime/tasks.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::audio {

namespace {
constexpr const char* LOG_TARGET = "app_lib::audio::permissions";
}

CommandResult get_audio_devices() {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& d : discover_devices()) list.push_back(to_json(d));
    return list;
}

// Runs the probe on the calling thread, which is blocked for the probe's 500 ms when the stream
// plays.
CommandResult trigger_microphone_permission() {
    return nlohmann::ordered_json(trigger_audio_permission());
}

CommandResult check_screen_recording_permission_command() { return nlohmann::ordered_json(true); }

CommandResult request_screen_recording_permission_command() { return nlohmann::ordered_json(nullptr); }

CommandResult trigger_system_audio_permission_command() {
    auto job = runtime::spawn_blocking_with_result([] {
        log_info(LOG_TARGET, "System audio permissions not required on this platform");
        return true;
    });
    // Waiting on the job rethrows what it threw. Both handlers turn that into an Internal error,
    // so no exception leaves the command; an exception saying "boom" becomes "Task join error:
    // boom".
    try {
        return nlohmann::ordered_json(job.get());
    } catch (const std::exception& e) {
        return Error{ErrorKind::Internal, fmt::format("Task join error: {}", e.what())};
    } catch (...) {
        return Error{ErrorKind::Internal, "Task join error: the job failed"};
    }
}

CommandResult check_system_audio_permissions_command() {
    return nlohmann::ordered_json(check_system_audio_permissions(*platform::audio::default_audio_host()));
}

CommandResult get_active_audio_output() {
    auto info = active_output_device(*platform::audio::default_audio_host());
    // Keeps the original kind and only puts a prefix before the message, so callers can still tell
    // the causes apart.
    if (!info) return Error{info.error().kind, fmt::format("Failed to get audio output info: {}", info.error().message)};
    return to_json(*info);
}

Result<shared::DefaultDeviceNames> get_default_audio_devices() {
    const auto services = dispatch::core_services();
    shared::DefaultDeviceNames names;
    // A failed lookup only leaves its member null; one that is more than "no such device"
    // (the audio server not answering, say) is worth a line.
    auto take = [](Result<std::string> r, std::optional<std::string>& out, const char* what) {
        // Three outcomes: a name is stored, NotFound is passed over silently, and any other error
        // is logged. In the last two cases the member stays null.
        if (r) {
            out = std::move(*r);
        } else if (r.error().kind != ErrorKind::NotFound) {
            log_warn("app_lib", "default {} device: {}", what, r.error().message);
        }
    };
    take(services->default_input_device_name(), names.microphone, "input");
    take(services->get_default_output_device(), names.speaker, "output");
    // Reached whatever the lookups gave, so a caller must check the two members rather than the
    // result.
    return names;
}

Result<void> open_system_sound_settings() {
    auto r = dispatch::core_services()->open_sound_settings();
    // The new error keeps the kind of the failure and carries the failure itself as the "error"
    // parameter.
    if (!r) return keyed_error(r.error().kind, message_keys::FAILED_WITH, {{"error", r.error()}});
    return {};
}

}  // namespace ql::audio
