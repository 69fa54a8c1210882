/*
 * Describes the default output device, guessing its kind from words in its name:
 * active_output_device gets the device and its rate from the host, classify_output_device fills
 * the record, and to_json turns that into JSON.
 */
#include "audio/devices/output_device_info.h"

#include "audio/devices/name_text.h"

namespace ql::audio {

OutputDeviceInfo classify_output_device(std::string name, std::optional<std::uint32_t> sample_rate) {
    const std::string lower = to_lower_unicode(name);
    OutputDeviceInfo info;
    // One match is enough. "headset" is in this list and in the type test below, so such a name is
    // both Bluetooth and "Headphones".
    for (std::string_view p : {"bluetooth", "wireless", "bt ", "airpods", "wh-", "headset"})
        if (contains(lower, p)) info.is_bluetooth = true;
    // Tested first, so a name holding both "speaker" and "headset" becomes "Speaker".
    if (contains(lower, "speaker"))
        info.device_type = "Speaker";
    else if (contains(lower, "headphone") || contains(lower, "headset"))
        info.device_type = "Headphones";
    else
        info.device_type = "Unknown";
    info.device_name = std::move(name);
    info.sample_rate = sample_rate;
    return info;
}

Result<OutputDeviceInfo> active_output_device(platform::audio::AudioHost& host) {
    auto device = host.default_render_device();
    if (!device) return std::move(device).error();
    if (!*device) return Error{ErrorKind::NotFound, "No default output device found"};
    std::optional<std::uint32_t> rate;
    // A failed query is not an error here: the rate stays empty and becomes null in the JSON.
    if (auto config = host.default_config(**device, platform::audio::Direction::Output)) rate = config->sample_rate;
    std::string name = (*device)->name.empty() ? "Unknown" : (*device)->name;
    return classify_output_device(std::move(name), rate);
}

nlohmann::ordered_json to_json(const OutputDeviceInfo& info) {
    nlohmann::ordered_json j;
    j["device_name"] = info.device_name;
    j["is_bluetooth"] = info.is_bluetooth;
    j["sample_rate"] = info.sample_rate ? nlohmann::ordered_json(*info.sample_rate) : nlohmann::ordered_json(nullptr);
    j["device_type"] = info.device_type;
    return j;
}

}  // namespace ql::audio
