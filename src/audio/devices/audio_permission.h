#pragma once
// The microphone permission probe: a short capture stream on the default input device.

#include <chrono>

#include "platform/audio/audio_host.h"

namespace ql::audio {

constexpr std::chrono::milliseconds PERMISSION_PROBE_DURATION{500};

// True when a capture stream on the default input device could be built and started; it
// then plays for `duration` on the calling thread. Every failure is false, never an error.
bool trigger_audio_permission(platform::audio::AudioHost& host,
                              std::chrono::milliseconds duration = PERMISSION_PROBE_DURATION);
bool trigger_audio_permission();

// True when the audio server's devices can be enumerated.
bool check_system_audio_permissions(platform::audio::AudioHost& host);

}  // namespace ql::audio
