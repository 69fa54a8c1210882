#pragma once
// Remote streaming recognition: for a whole recording, audio chunks go to the service over
// one WebSocket as 16 kHz PCM and its running text goes through a StreamingFlow to the pages.
// The session reconnects with back-off across network trouble, keeps the newest audio of an
// outage for the next connection, and reports its state with `transcription-status`,
// `transcription-warning` and `transcription-error`.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_chunk.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "transcription/streaming_flow.h"
#include "transcription/transcription_provider.h"

namespace ql::dispatch {
class AppHandle;
}

namespace ql::transcription {

class RemoteAsrStreamingProvider : public TranscriptionProvider {
public:
    // The endpoint loses its trailing "/"; the session asks the configuration for the
    // service base before every connection instead. Language none: the service decides.
    RemoteAsrStreamingProvider(std::string endpoint, std::string model, std::optional<std::string> language);

    // Always fails: this engine is driven by run_streaming.
    TranscribeOutcome transcribe(std::vector<float> samples, std::optional<std::string> language) override;
    bool is_available() override;
    std::string current_model() override { return model_; }
    std::string_view name() const override;
    std::any as_any() override { return this; }

    const std::string& endpoint() const { return endpoint_; }
    const std::string& model() const { return model_; }
    // Empty when none.
    const std::string& language() const { return language_; }

private:
    std::string endpoint_;
    std::string model_;
    std::string language_;
};

// The session's time constants and surroundings; tests shorten the times.
struct StreamingSessionConfig {
    std::chrono::milliseconds connect_limit{10'000};
    std::chrono::milliseconds close_bound{3'000};
    // Every frame send waits at most this long; a send still stuck is a broken connection.
    std::chrono::milliseconds send_bound{5'000};
    std::size_t resend_capacity = 25;
    // Steady period of the flow's tick and the liveness check; chunks and frames do not re-arm it.
    std::chrono::milliseconds tick_period{500};
    // No frame at all for this long: the connection is dead.
    std::chrono::milliseconds silent_limit{15'000};
    std::chrono::milliseconds no_text_warning{15'000};
    std::chrono::milliseconds heartbeat_period{10'000};
    std::chrono::milliseconds stalled_heartbeat_period{2'000};
    // After the end message the connection waits this long in all for the last results.
    std::chrono::milliseconds drain_limit{10'000};
    // A connection that lived this long without moving audio or text counts as zero-byte.
    std::chrono::milliseconds zero_byte_min{8'000};
    std::uint32_t zero_byte_limit = 3;
    std::chrono::seconds warning_spacing{30};
    // Scales every back-off delay (tests make it small).
    double backoff_scale = 1.0;
    const runtime::Clock* clock = &runtime::system_clock();
    std::function<bool()> recording_paused{};  // default: recording_is_paused()
    std::optional<FlowTranslation> translation{};  // default: the translation subsystem
};

// Runs the session on its own named thread and returns when it has ended: after the chunk
// channel closed and the last results came, or early when the service refused the session,
// reconnecting was given up or the local audio feed is dead. Its last event is always
// `transcription-status` {running false, reason}; a failure inside the session sends it with
// "unavailable" and is then rethrown here.
void run_streaming(std::shared_ptr<RemoteAsrStreamingProvider> provider, dispatch::AppHandle& app,
                   runtime::Receiver<audio::AudioChunk> chunks, StreamingSessionConfig config = {});

}  // namespace ql::transcription
