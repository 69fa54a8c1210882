#pragma once
// What the device monitor reports to the recording, and the JSON form pages receive.

#include <string>

#include <nlohmann/json.hpp>

#include "audio/devices/monitor_device_type.h"

namespace ql::audio {

struct DeviceMonitorEvent {
    enum class Kind { DeviceDisconnected, DeviceReconnected, DeviceListChanged };
    Kind kind = Kind::DeviceListChanged;
    std::string device_name;  // empty for DeviceListChanged
    MonitorDeviceType device_type = MonitorDeviceType::Microphone;

    static DeviceMonitorEvent disconnected(std::string name, MonitorDeviceType type) {
        return {Kind::DeviceDisconnected, std::move(name), type};
    }
    static DeviceMonitorEvent reconnected(std::string name, MonitorDeviceType type) {
        return {Kind::DeviceReconnected, std::move(name), type};
    }
    static DeviceMonitorEvent list_changed() { return {}; }

    bool operator==(const DeviceMonitorEvent&) const = default;
};

const char* to_string(DeviceMonitorEvent::Kind kind);

// Debug text for log lines: DeviceDisconnected { device_name: "Mic", device_type: Microphone }
std::string debug_text(const DeviceMonitorEvent& event);

// {"type": …, "device_name": …, "device_type": …}; a list change carries "type" alone.
nlohmann::ordered_json device_event_payload(DeviceMonitorEvent event);

}  // namespace ql::audio
