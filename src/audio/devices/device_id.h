#pragma once
// Device ids: a device name, optionally followed by its direction "(input)" or "(output)".

#include <string_view>

#include "audio/devices/audio_device.h"
#include "common/result.h"

namespace ql::audio {

// The id must carry a direction suffix (any letter case).
Result<AudioDevice> parse_device_suffix(std::string_view id);
// Without a suffix the trimmed id is the name and fallback the direction.
Result<AudioDevice> parse_device_id(std::string_view id, AudioDeviceType fallback);

}  // namespace ql::audio
