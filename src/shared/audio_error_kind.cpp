/*
 * Maps an audio error kind to its enumerator's spelling, as a string literal the caller must not
 * free.
 */
#include "shared/audio_error_kind.h"

namespace ql::shared {

const char* to_string(AudioErrorKind kind) {
    // Without a default label, compilers can warn when a new enumerator has no case.
    switch (kind) {
        case AudioErrorKind::DeviceDisconnected: return "DeviceDisconnected";
        case AudioErrorKind::StreamFailed: return "StreamFailed";
        case AudioErrorKind::ProcessingFailed: return "ProcessingFailed";
        case AudioErrorKind::TranscriptionFailed: return "TranscriptionFailed";
        case AudioErrorKind::ChannelClosed: return "ChannelClosed";
        case AudioErrorKind::InitializationFailed: return "InitializationFailed";
        case AudioErrorKind::ConfigurationError: return "ConfigurationError";
        case AudioErrorKind::PermissionDenied: return "PermissionDenied";
        case AudioErrorKind::BufferOverflow: return "BufferOverflow";
        case AudioErrorKind::SampleRateUnsupported: return "SampleRateUnsupported";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "?";
}

}  // namespace ql::shared
