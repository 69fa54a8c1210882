#pragma once
// Remote recognition over HTTP: each finished piece of speech is uploaded as a WAV file to
// the service's "/v1/audio/transcriptions" and answered with its text, utterances and
// warnings. Every call is one request on its own client; nothing is retried.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "transcription/transcription_provider.h"

namespace ql::transcription {

inline constexpr std::chrono::seconds REMOTE_ASR_REQUEST_TIMEOUT{1200};
inline constexpr std::chrono::seconds REMOTE_ASR_HEALTH_TIMEOUT{5};
// A recognition answer for one piece is a few kilobytes; anything past this is refused.
inline constexpr std::size_t REMOTE_ASR_MAX_ANSWER_BYTES = 4u << 20;

// True when a failure text says the service refused the stored credential (HTTP 401/403).
bool names_credential_refusal(std::string_view text);

class RemoteAsrProvider : public TranscriptionProvider {
public:
    // The endpoint loses its trailing "/"; only the health probes of engine selection use it,
    // recognition goes to the configured service base.
    RemoteAsrProvider(std::string endpoint, std::string model);

    // Blocks for the whole exchange (at most REMOTE_ASR_REQUEST_TIMEOUT). Every failure is
    // an engine failure carrying the message the page shows.
    TranscribeOutcome transcribe(std::vector<float> samples, std::optional<std::string> language) override;
    // That an address is configured, not that the service answers.
    bool is_available() override;
    std::string current_model() override { return model_; }
    std::string_view name() const override;
    // Kept, never sent.
    void set_audio_context(const AudioContext& context) override;
    std::any as_any() override { return this; }

    const std::string& endpoint() const { return endpoint_; }
    std::optional<AudioContext> audio_context() const;

private:
    std::string endpoint_;
    std::string model_;
    mutable std::mutex context_mutex_;
    std::optional<AudioContext> context_;
};

// Builds the provider without a probe.
std::shared_ptr<RemoteAsrProvider> create_remote_asr_provider(std::string endpoint, std::string model);

// GET <endpoint without trailing "/">/health with no header of ours and a 5-second limit:
// true exactly for a 2xx answer; every failure (an invalid address too) is false.
bool check_remote_asr_health(std::string_view endpoint);

}  // namespace ql::transcription
