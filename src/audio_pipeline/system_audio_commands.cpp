/*
 * Carries the system-audio commands from the registry to the code that does the work. Monitoring
 * is on exactly while the shared detector slot holds a detector, and status, start and stop each
 * take the slot's lock before looking at it. Start fills the slot, stop empties it, and either one
 * reports InvalidInput when the slot is already in the state it asks for. Device listing goes to
 * the audio host and does not touch the slot.
 */
#include "audio_pipeline/system_audio_commands.h"

#include <fmt/format.h>

#include "dispatch/injected_types.h"
#include "dispatch/registry.h"
#include "audio_pipeline/system_audio_detector.h"
#include "platform/audio/audio_host.h"
#include "runtime/events.h"

namespace ql::audio_pipeline {

Result<bool> get_system_audio_monitoring_status(dispatch::DetectorSlot& slot) {
    std::lock_guard lock(slot.lock);
    return slot.detector != nullptr;
}

Result<void> start_system_audio_monitoring(runtime::EventBus& events, dispatch::DetectorSlot& slot) {
    std::lock_guard lock(slot.lock);
    if (slot.detector) return Error{ErrorKind::InvalidInput, "System audio monitoring is already active"};
    // The callback keeps only the address of the event bus, so the bus must outlive the detector.
    auto detector = SystemAudioDetector::create(
        [bus = &events](std::optional<std::vector<std::string>> apps) { emit_system_audio_state(*bus, std::move(apps)); });
    if (!detector) return std::move(detector).error();
    // The slot is filled only after creation succeeded; a failed start leaves it empty, so the
    // status stays false and start may be tried again.
    slot.detector = std::move(*detector);
    return {};
}

Result<void> stop_system_audio_monitoring(dispatch::DetectorSlot& slot) {
    // Declared outside the locked block so that, if this is the last reference, the detector is
    // destroyed after the lock is released and its teardown cannot hold up the other commands.
    std::shared_ptr<SystemAudioDetector> released;
    {
        std::lock_guard lock(slot.lock);
        if (!slot.detector) return Error{ErrorKind::InvalidInput, "System audio monitoring is not active"};
        released = std::move(slot.detector);
    }
    return {};
}

Result<std::vector<std::string>> list_system_audio_devices_command(platform::audio::AudioHost& host) {
    auto devices = host.devices();
    if (!devices)
        return Error{devices.error().kind,
                     fmt::format("Failed to list system audio devices: Failed to enumerate output devices: {}",
                                 devices.error().message)};
    std::vector<std::string> names;
    for (const auto& device : *devices) {
        auto configs = host.supported_configs(device, platform::audio::Direction::Output);
        // A device whose configurations cannot be read is skipped rather than failing the whole
        // list; only a failed enumeration is an error. With no usable device the result is an
        // empty list.
        if (!configs || configs->empty() || device.name.empty()) continue;
        names.push_back(device.name);
    }
    return names;
}

Result<std::vector<std::string>> list_system_audio_devices_command() {
    return list_system_audio_devices_command(*platform::audio::default_audio_host());
}

Result<void> start_system_audio_capture_command() {
    return Error{ErrorKind::Unsupported,
                 "Failed to start system audio capture: System audio capture not yet implemented for this platform"};
}

void register_audio_pipeline_commands(dispatch::Registry& registry) {
    using dispatch::State;
    registry.bind("get_system_audio_monitoring_status",
                  [](State<dispatch::DetectorSlot> slot) { return get_system_audio_monitoring_status(*slot); });
    registry.bind("start_system_audio_monitoring", [](dispatch::AppHandle& app, State<dispatch::DetectorSlot> slot) {
        return start_system_audio_monitoring(app.events(), *slot);
    });
    registry.bind("stop_system_audio_monitoring",
                  [](State<dispatch::DetectorSlot> slot) { return stop_system_audio_monitoring(*slot); });
    registry.bind("list_system_audio_devices_command",
                  [] { return list_system_audio_devices_command(); }, dispatch::RunOn::Blocking);
    registry.bind("start_system_audio_capture_command", [] { return start_system_audio_capture_command(); });
}

}  // namespace ql::audio_pipeline
