#pragma once
// The one place a prompt goes to a chat service and the answer comes back as a stream of
// text pieces: "openai" (an OpenAI-style service), "anthropic" (an Anthropic-style one) and
// "gateway" (the remote service). Used by remote summaries and by the custom translation
// engine.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "net/stream_http.h"
#include "runtime/clock.h"
#include "summary/summary_api_config.h"

namespace ql::summary {

inline constexpr std::uint32_t DEFAULT_MAX_TOKENS = 4096;
inline constexpr float DEFAULT_TEMPERATURE = 0.7f;
inline constexpr std::chrono::seconds PROVIDER_CONNECT_TIMEOUT{15};
// The gateway's silence rule: for the response head and between chunks.
inline constexpr std::chrono::seconds GATEWAY_IDLE_LIMIT{45};
// A direct service that stays silent this long is given up.
inline constexpr std::chrono::seconds DIRECT_IDLE_LIMIT{300};
// A stream line longer than this fails the stream.
inline constexpr std::size_t MAX_STREAM_LINE = 8 * 1024 * 1024;
// Answer and reasoning text together beyond this fail the stream: an answer that never ends
// would otherwise grow this process and every page that shows it without bound. Far above
// what any output limit a caller passes yields.
inline constexpr std::size_t MAX_CHAT_ANSWER = 4 * 1024 * 1024;

// Seconds on the steady clock since `start`, for the summaries' timing lines.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Deadlines of one call, measured on `clock` (null: the system clock).
struct ChatStreamLimits {
    std::chrono::milliseconds head{};            // from sending to the response head
    std::chrono::milliseconds between_chunks{};  // silence after the head or a chunk
    std::optional<std::chrono::milliseconds> whole{};
    const runtime::Clock* clock = nullptr;
    std::size_t max_answer = MAX_CHAT_ANSWER;  // bytes of answer and reasoning text together
};
// Gateway: 45 s for the head and between chunks; direct: 300 s for both. No overall limit.
ChatStreamLimits default_chat_limits(std::string_view protocol);

struct ChatAnswer {
    std::string text{};      // every answer piece, in arrival order
    bool truncated = false;  // the service stopped at its output limit
};

using PieceFn = std::function<void(const std::string& piece)>;

// Blocks the calling thread (a blocking-pool job); the callables run on it, between two
// reads of the body. A set cancel flag ends the call with the text so far (truncated
// false) and closes the connection, noticed at the next chunk or within 50 ms of silence.
// An answer larger than limits.max_answer fails. The error is the whole, user-facing text.
Result<ChatAnswer> stream_chat_request(const SummaryApiConfig& config, const std::string& prompt,
                                       std::optional<std::uint32_t> max_tokens, std::optional<float> temperature,
                                       const std::atomic<bool>& cancel_flag, const PieceFn& on_token,
                                       const PieceFn& on_thinking = {},
                                       std::optional<ChatStreamLimits> limits = std::nullopt);

// The endpoint without trailing "/".
std::string provider_api_base(const SummaryApiConfig& config);

// The authentication headers: "anthropic" → x-api-key (sent when empty too) and
// anthropic-version; any other protocol → "Authorization: Bearer <key>" unless the key is
// empty. Put into the request's credential headers.
void apply_provider_auth(net::StreamRequest& request, const SummaryApiConfig& config);

// Connect time-out 15 s and, when given, the overall time-out.
net::StreamLimits build_provider_client(std::optional<std::chrono::milliseconds> overall);

struct ProviderStreamEvent {
    enum class Kind { Skip, Text, Done, Error };
    Kind kind = Kind::Skip;
    std::string text{};  // the piece (Text) or the message (Error)
    bool truncated = false;
    Error error{};       // Error: the message with its key
};
ProviderStreamEvent parse_provider_stream_event(std::string_view data, bool openai_style);

// Trimmed; beyond 300 characters the first 300 and "…".
std::string truncate_for_log(std::string_view text);

// Characters (Unicode scalar values) of UTF-8 text.
std::size_t char_count(std::string_view utf8);

}  // namespace ql::summary
