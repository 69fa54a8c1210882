#pragma once
// The one interface behind every speech recognition engine. Providers are held through
// shared_ptr and may be called from any thread; the chunk engines answer transcribe, the
// streaming engines refuse it and are reached through provider_cast instead.

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shared/recognition_texts.h"

namespace ql::transcription {

struct RemoteAsrUtterance {
    std::string text;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    std::string speaker;  // empty when none
};

struct TranscriptionResult {
    std::string text;
    std::vector<RemoteAsrUtterance> segments;  // remote HTTP recogniser only
    std::vector<std::string> warnings;         // remote HTTP recogniser only
    std::optional<float> confidence;
    bool is_partial = false;
};

// A final result with only a text and, when the engine gives one, its confidence.
inline TranscriptionResult text_result(std::string text, std::optional<float> confidence = std::nullopt) {
    TranscriptionResult r;
    r.text = std::move(text);
    r.confidence = confidence;
    return r;
}

// What the next transcribe call carries; times in seconds from the recording start.
struct AudioContext {
    std::uint64_t sequence_id = 0;
    double chunk_start_time = 0.0;
    double audio_start_time = 0.0;
    double audio_end_time = 0.0;
    double duration = 0.0;
};

// A result or a recognition error.
class TranscribeOutcome {
public:
    TranscribeOutcome(TranscriptionResult r) : v_(std::move(r)) {}
    TranscribeOutcome(shared::TranscriptionError e) : v_(std::move(e)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    TranscriptionResult& value() { return std::get<0>(v_); }
    const TranscriptionResult& value() const { return std::get<0>(v_); }
    const shared::TranscriptionError& error() const { return std::get<1>(v_); }
    TranscriptionResult* operator->() { return &value(); }

private:
    std::variant<TranscriptionResult, shared::TranscriptionError> v_;
};

shared::TranscriptionError engine_failed(std::string message);
// The cause's key goes along, so the page translates it too.
shared::TranscriptionError engine_failed(const Error& cause);
shared::TranscriptionError audio_too_short(std::uint64_t samples, std::uint64_t minimum);
shared::TranscriptionError no_model_loaded();

class TranscriptionProvider {
public:
    virtual ~TranscriptionProvider() = default;

    // Mono 16 kHz samples; language none lets the engine decide. Blocks for the recognition.
    virtual TranscribeOutcome transcribe(std::vector<float> samples, std::optional<std::string> language) = 0;
    virtual bool is_available() = 0;
    virtual std::string current_model() = 0;
    // A constant text naming the engine; the live task chooses its path by it.
    virtual std::string_view name() const = 0;
    virtual void set_audio_context(const AudioContext&) {}
    // The concrete provider as a pointer of its own type, for provider_cast. The default
    // throws "as_any not implemented for this provider": asking is a programming error.
    virtual std::any as_any();
};

// The provider as T when it is one, else nullptr.
template <class T>
T* provider_cast(TranscriptionProvider& provider) {
    std::any view = provider.as_any();
    if (auto* p = std::any_cast<T*>(&view)) return *p;
    return nullptr;
}

}  // namespace ql::transcription
