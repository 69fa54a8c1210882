#pragma once
// Telling wired from Bluetooth devices by their friendly names, with a buffer-latency
// fallback. Informational only: nothing in the capture path changes by the result.

#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

namespace ql::audio {

enum class DeviceConnectionType { Wired, Bluetooth, Unknown };

// "Wired", "Bluetooth" or "Unknown".
const char* to_string(DeviceConnectionType type);

// The fixed pair of buffer durations of each kind, as printed by the pipeline.
std::pair<std::chrono::milliseconds, std::chrono::milliseconds> buffer_durations(DeviceConnectionType type);
// The pair in its debug form, such as "(20ms, 50ms)".
std::string describe_buffer_durations(DeviceConnectionType type);

DeviceConnectionType detect_device_type(std::string_view name, std::uint32_t buffer_size,
                                        std::uint32_t sample_rate);

// The device monitor's narrower test: "airpods", "bluetooth" or "wireless" in the name.
bool is_bluetooth_name(std::string_view name);

}  // namespace ql::audio
