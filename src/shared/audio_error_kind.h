#pragma once
// Kinds of audio errors that capture and recording report, in their fixed order.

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

}  // namespace ql::shared
