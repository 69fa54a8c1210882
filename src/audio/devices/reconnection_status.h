#pragma once
// The records of the reconnection-status query.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ql::audio {

struct DeviceInfo {
    std::string name;
    std::string device_type;  // "Microphone" or "System"
};

struct ReconnectionStatus {
    bool is_reconnecting = false;
    std::optional<DeviceInfo> disconnected_device;
};

nlohmann::ordered_json to_json(const DeviceInfo& info);
// {"is_reconnecting": …, "disconnected_device": {…} or null}
nlohmann::ordered_json to_json(const ReconnectionStatus& status);

}  // namespace ql::audio
