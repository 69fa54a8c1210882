#pragma once
// The device kind of the device monitor and its events.

namespace ql::audio {

enum class MonitorDeviceType { Microphone, SystemAudio };

// "Microphone" or "SystemAudio".
inline const char* to_string(MonitorDeviceType type) {
    return type == MonitorDeviceType::Microphone ? "Microphone" : "SystemAudio";
}

}  // namespace ql::audio
