#pragma once
// The kind of a capture source.

namespace ql::audio {

enum class DeviceType { Microphone, System };

// "Microphone" or "System".
const char* to_string(DeviceType type);

}  // namespace ql::audio
