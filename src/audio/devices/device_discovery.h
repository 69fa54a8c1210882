#pragma once
// Listing the machine's audio devices and the default microphone.

#include <vector>

#include "audio/devices/audio_device.h"
#include "common/result.h"
#include "platform/audio/audio_host.h"

namespace ql::audio {

// Render devices (Output) then capture devices (Input); never fails, possibly empty.
std::vector<AudioDevice> list_audio_devices(platform::audio::AudioHost& host);
std::vector<AudioDevice> list_audio_devices();

// list_audio_devices plus every other device of the host, as Output, whose name is not listed.
std::vector<AudioDevice> discover_devices(platform::audio::AudioHost& host);
std::vector<AudioDevice> discover_devices();

// The default capture device as an Input device.
Result<AudioDevice> default_input_device_name(platform::audio::AudioHost& host);
Result<AudioDevice> default_input_device_name();

}  // namespace ql::audio
