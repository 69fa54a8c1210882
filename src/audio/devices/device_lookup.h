#pragma once
// Finding a device of the audio host by name, and the configuration a stream on it uses.

#include <optional>
#include <string>
#include <vector>

#include "audio/devices/audio_device.h"
#include "common/result.h"
#include "platform/audio/audio_host.h"

namespace ql::audio {

struct FoundDevice {
    platform::audio::HostDevice device;
    platform::audio::StreamConfig config;
};

// The name without its trailing " (input)" or " (output)" repetitions (exact case).
std::string base_device_name(const std::string& name);

// First stereo F32 range, else first F32 range, else the first range; none when empty.
std::optional<platform::audio::ConfigRange> choose_config_range(
    const std::vector<platform::audio::ConfigRange>& ranges);

// Output devices are looked up among render devices, Input devices among capture devices; a
// name that matches nothing falls back to the default device of that direction. An exact name
// wins over a name that merely contains the requested one.
Result<FoundDevice> find_windows_device(platform::audio::AudioHost& host, const AudioDevice& device);
Result<FoundDevice> find_windows_device(const AudioDevice& device);

// Debug form of a configuration for log lines.
std::string describe_config(const platform::audio::StreamConfig& config);

}  // namespace ql::audio
