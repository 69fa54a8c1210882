#pragma once
// The kinds of audio error a recording can report.

namespace ql::shared {

enum class AudioErrorKind {
    DeviceDisconnected,
    StreamFailed,
    ProcessingFailed,
    TranscriptionFailed,
    ChannelClosed,
    InitializationFailed,
    ConfigurationError,
    PermissionDenied,
    BufferOverflow,
    SampleRateUnsupported,
};

// The kind's name, as in "DeviceDisconnected".
const char* to_string(AudioErrorKind kind);

}  // namespace ql::shared
