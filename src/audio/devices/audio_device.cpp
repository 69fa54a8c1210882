/*
 * Turns a device into JSON; the ordered object keeps insertion order, so name is written before
 * device_type.
 */
#include "audio/devices/audio_device.h"

namespace ql::audio {

const char* to_string(AudioDeviceType type) {
    return type == AudioDeviceType::Input ? "Input" : "Output";
}

nlohmann::ordered_json to_json(const AudioDevice& device) {
    nlohmann::ordered_json j;
    j["name"] = device.name;
    j["device_type"] = to_string(device.device_type);
    return j;
}

}  // namespace ql::audio
