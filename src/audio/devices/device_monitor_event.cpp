/*
 * Renders monitor events in two forms, a debug text for logs and a JSON object for pages. Both
 * take the kind's name from the same to_string, and both leave out name and device type for a list
 * change, where those fields hold only defaults.
 */
#include "audio/devices/device_monitor_event.h"

#include <fmt/format.h>

namespace ql::audio {

namespace {
// Quoted and escaped as a debug string.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}
}  // namespace

const char* to_string(DeviceMonitorEvent::Kind kind) {
    switch (kind) {
        case DeviceMonitorEvent::Kind::DeviceDisconnected: return "DeviceDisconnected";
        case DeviceMonitorEvent::Kind::DeviceReconnected: return "DeviceReconnected";
        case DeviceMonitorEvent::Kind::DeviceListChanged: return "DeviceListChanged";
    }
    return "DeviceListChanged";
}

std::string debug_text(const DeviceMonitorEvent& event) {
    if (event.kind == DeviceMonitorEvent::Kind::DeviceListChanged) return "DeviceListChanged";
    return fmt::format("{} {{ device_name: {}, device_type: {} }}", to_string(event.kind),
                       quoted(event.device_name), to_string(event.device_type));
}

// Taking the event by value lets the name be moved into the JSON. The ordered type keeps the keys
// in insertion order, with "type" first.
nlohmann::ordered_json device_event_payload(DeviceMonitorEvent event) {
    nlohmann::ordered_json j;
    j["type"] = to_string(event.kind);
    if (event.kind != DeviceMonitorEvent::Kind::DeviceListChanged) {
        j["device_name"] = std::move(event.device_name);
        j["device_type"] = to_string(event.device_type);
    }
    return j;
}

}  // namespace ql::audio
