/*
 * Turns the reconnection records into JSON with a fixed key order, the status record nesting the
 * device record.
 */
#include "audio/devices/reconnection_status.h"

namespace ql::audio {

nlohmann::ordered_json to_json(const DeviceInfo& info) {
    nlohmann::ordered_json j;
    j["name"] = info.name;
    j["device_type"] = info.device_type;
    return j;
}

nlohmann::ordered_json to_json(const ReconnectionStatus& status) {
    nlohmann::ordered_json j;
    j["is_reconnecting"] = status.is_reconnecting;
    // Both branches must have one type, hence the explicit JSON null.
    j["disconnected_device"] = status.disconnected_device ? to_json(*status.disconnected_device)
                                                          : nlohmann::ordered_json(nullptr);
    return j;
}

}  // namespace ql::audio
