/*
 * Turns audio error kinds and warning codes into event payloads and emits them on the bus each
 * emitter was built with. Exceptions stop inside the emitters, so whoever invokes these callbacks
 * does not have to handle a failed emit.
 */
#include "shared/emitters.h"

#include "common/json.h"

namespace ql::shared {

using shared::AudioErrorKind;

// The views point at string literals and stay valid for the whole run.
std::string_view recording_error_text(AudioErrorKind kind) {
    switch (kind) {
        case AudioErrorKind::DeviceDisconnected: return "Audio device was disconnected";
        case AudioErrorKind::StreamFailed: return "Audio stream encountered an error";
        case AudioErrorKind::ProcessingFailed: return "Audio processing failed";
        case AudioErrorKind::TranscriptionFailed: return "Speech transcription failed";
        case AudioErrorKind::ChannelClosed: return "Audio channel was closed unexpectedly";
        case AudioErrorKind::InitializationFailed: return "Failed to initialize audio system";
        case AudioErrorKind::ConfigurationError: return "Audio configuration error";
        case AudioErrorKind::PermissionDenied: return "Microphone permission denied";
        case AudioErrorKind::BufferOverflow: return "Audio buffer overflow";
        case AudioErrorKind::SampleRateUnsupported: return "Audio sample rate not supported";
    }
    // Generic text for a value that matches no enumerator.
    return "Audio error";
}

void RecordingErrorEmitter::operator()(AudioErrorKind kind) const {
    try {
        bus_->emit("recording-error", nlohmann::ordered_json(std::string(recording_error_text(kind))));
    } catch (...) {
        // an emit that fails is dropped
    }
}

// The object is first dumped to text and that text becomes a JSON string, so a receiver has to
// parse the payload a second time to reach code and message.
nlohmann::ordered_json transcription_warning_payload(std::string_view code, std::string_view message) {
    nlohmann::ordered_json inner = nlohmann::ordered_json::object();
    inner["code"] = code;
    inner["message"] = message;
    return nlohmann::ordered_json(json::dump(inner));
}

void ConsumerGoneEmitter::operator()() const {
    try {
        // The payload is built inside the try, so an exception from building it is dropped too.
        bus_->emit("transcription-warning", transcription_warning_payload("consumer_gone", ""));
    } catch (...) {
        // an emit that fails is dropped
    }
}

}  // namespace ql::shared
