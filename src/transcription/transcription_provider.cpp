/*
 * Builds the recognition errors that a TranscribeOutcome can carry, and supplies the throwing
 * default of as_any, so provider_cast on a provider without an override throws instead of
 * returning nullptr.
 */
#include "transcription/transcription_provider.h"

#include <stdexcept>

#include "common/keyed_error.h"

namespace ql::transcription {

shared::TranscriptionError engine_failed(std::string message) {
    return {shared::TranscriptionError::EngineFailed{std::move(message)}};
}

shared::TranscriptionError engine_failed(const Error& cause) {
    // A null key leaves the optional empty; otherwise the Message is copied into the error.
    const Message* key = current_key(cause);
    return {shared::TranscriptionError::EngineFailed{cause.message, key ? std::optional<Message>(*key) : std::nullopt}};
}

shared::TranscriptionError audio_too_short(std::uint64_t samples, std::uint64_t minimum) {
    return {shared::TranscriptionError::AudioTooShort{samples, minimum}};
}

shared::TranscriptionError no_model_loaded() { return {shared::TranscriptionError::ModelNotLoaded{}}; }

std::any TranscriptionProvider::as_any() { throw std::logic_error("as_any not implemented for this provider"); }

}  // namespace ql::transcription
