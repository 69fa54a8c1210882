#pragma once
// What the system currently plays sound through.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/audio/audio_host.h"

namespace ql::audio {

struct OutputDeviceInfo {
    std::string device_name;
    bool is_bluetooth = false;
    std::optional<std::uint32_t> sample_rate;
    std::string device_type;  // "Speaker", "Headphones" or "Unknown"
};

// Name tests of this record: their own rule set.
OutputDeviceInfo classify_output_device(std::string name, std::optional<std::uint32_t> sample_rate);

// The default output device; "No default output device found" when there is none.
Result<OutputDeviceInfo> active_output_device(platform::audio::AudioHost& host);

nlohmann::ordered_json to_json(const OutputDeviceInfo& info);

}  // namespace ql::audio
