/*
 * Connects the application's dispatcher to the level monitor: starting hands the device names and
 * an event-bus emitter to the monitor, while stopping and querying go straight to it.
 */
#include "audio_processing/level_monitor_commands.h"

#include "common/log.h"

namespace ql::audio_processing {

namespace {
constexpr const char* APP_TARGET = "app_lib";
}  // namespace

EventEmitter emitter_for(dispatch::AppHandle& app) {
    // The emitter keeps this raw pointer, so the bus must outlive each copy of the emitter.
    runtime::EventBus* bus = &app.events();
    return [bus](std::string_view event, const nlohmann::ordered_json& payload) {
        bus->emit(event, payload);
        return true;
    };
}

Result<void> start_audio_level_monitoring(const std::vector<std::string>& device_names, dispatch::AppHandle& app) {
    log_info(APP_TARGET, "Starting audio level monitoring for devices: {}", device_list_debug(device_names));
    start_level_monitoring(emitter_for(app), device_names);
    return {};
}

Result<void> stop_audio_level_monitoring() {
    log_info(APP_TARGET, "Stopping audio level monitoring");
    stop_level_monitoring();
    return {};
}

Result<bool> is_audio_level_monitoring() { return level_monitoring_active(); }

}  // namespace ql::audio_processing
