#pragma once
// The capture-back-end setting. It has one value here and is only logged: every stream is
// opened through the audio host whatever it says.

namespace ql::audio {

enum class CaptureBackend { ScreenCaptureKit };

// "ScreenCaptureKit"
const char* to_string(CaptureBackend backend);

CaptureBackend get_current_backend();

}  // namespace ql::audio
