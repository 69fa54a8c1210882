#pragma once
// What travels over the remote streaming recognition channel and what the session tells the
// pages: PCM frames up, the service's five JSON message kinds down, the sorting of its error
// messages into the classes that end reconnecting, and the three status events.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/message_keys.h"

namespace ql::dispatch {
class AppHandle;
}

namespace ql::transcription {

// The end message, sent once per connection after the audio has ended.
inline constexpr std::string_view STREAMING_END_MESSAGE = R"({"type":"end"})";

// 16 kHz 16-bit signed little-endian mono PCM; other rates are resampled first. Samples are
// clamped to [-1, 1], scaled by 32767 and truncated toward zero; NaN gives 0.
std::string resample_to_16k(std::span<const float> samples, std::uint32_t sample_rate);

struct GatewayErrorClass {
    bool billing = false;
    bool config = false;
    bool param = false;
    bool operator==(const GatewayErrorClass&) const = default;
};

// A code other than billing/config/param/empty raises nothing and logs a Debug line.
GatewayErrorClass classify_gateway_error(std::string_view model, std::string_view code, std::string_view message);

// A downlink text frame. Keys of another JSON type read as empty text, absent (`up_ok`)
// or -1 (`up_idle_ms`). None when the frame is no JSON object.
struct StreamingMessage {
    std::string type;
    std::string text;
    std::string code;
    std::string message;
    std::optional<bool> up_ok;
    std::int64_t up_idle_ms = -1;
};
std::optional<StreamingMessage> parse_streaming_message(std::string_view frame);

// The events; a failed send is ignored.
void emit_transcription_status(dispatch::AppHandle& app, bool running, std::string_view reason);
void emit_reconnect_failed(dispatch::AppHandle& app, std::uint32_t attempts, bool ever_connected, bool input_closed);
void emit_audio_feed_dead(dispatch::AppHandle& app);
// The service refused the credential at the upgrade: no reconnect can succeed.
void emit_credential_refused(dispatch::AppHandle& app, std::string_view error);
// The key table's text (a literal, so its data ends with a NUL).
inline constexpr const char* CREDENTIAL_REFUSED_USER_MESSAGE = message_keys::ASR_CREDENTIAL_REFUSED.text.data();
// `transcription-warning` whose payload is the string {"code":…,"message":…}.
void emit_streaming_warning(dispatch::AppHandle& app, std::string_view code, std::string_view message);
// `transcription-warning` whose payload is the text itself.
void emit_streaming_warning_text(dispatch::AppHandle& app, std::string_view text);

}  // namespace ql::transcription
