#pragma once
// Which microphone and which output device a recording captures, and whether each follows
// the system default while the recording runs.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/devices/audio_device.h"
#include "common/result.h"

namespace ql::platform::audio { class AudioHost; }

namespace ql::recording {

struct DeviceChoice {
    std::shared_ptr<const audio::AudioDevice> microphone;  // null: no microphone
    std::shared_ptr<const audio::AudioDevice> system;      // null: no system audio
    bool follow_mic = false;
    bool follow_system = false;
};

// The system defaults the first flow falls back to.
struct DefaultDevices {
    std::function<Result<audio::AudioDevice>()> microphone;
    std::function<Result<audio::AudioDevice>()> output;
};
// The audio host's default capture and render devices.
DefaultDevices system_default_devices();

// Stored preferences are read, not looked up; an unreadable one gives the default without
// following. Never fails; each source may be absent.
DeviceChoice choose_preferred_devices(const std::optional<std::string>& preferred_mic,
                                      const std::optional<std::string>& preferred_system,
                                      const DefaultDevices& defaults);

// The caller's ids as passed; an id without suffix is taken as a microphone or an output
// device by its argument. "Invalid microphone device '{}': {}" / "Invalid system device …".
Result<DeviceChoice> choose_named_devices(const std::optional<std::string>& microphone_id,
                                          const std::optional<std::string>& system_id);

// The default render device as an Output device, asked up to twice. "No default output device
// found", or the back-end's error text.
Result<audio::AudioDevice> get_default_output_device(platform::audio::AudioHost& host);
Result<audio::AudioDevice> get_default_output_device();

}  // namespace ql::recording
