#pragma once
// A device as the capture side knows it: its friendly name without a direction suffix and
// whether it is a capture (Input) or render (Output) device.

#include <string>

#include <nlohmann/json.hpp>

namespace ql::audio {

enum class AudioDeviceType { Input, Output };

// "Input" or "Output".
const char* to_string(AudioDeviceType type);

struct AudioDevice {
    std::string name;
    AudioDeviceType device_type = AudioDeviceType::Input;

    bool operator==(const AudioDevice&) const = default;
};

// {"name": …, "device_type": "Input"|"Output"}
nlohmann::ordered_json to_json(const AudioDevice& device);

}  // namespace ql::audio
