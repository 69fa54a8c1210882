#pragma once
// The way to the remote streaming recognition socket: its address, its connection with the
// service's headers, and the warm-up that checks ahead of a recording that the channel opens
// (a success is remembered for 300 s per configuration).

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/result.h"
#include "net/websocket_client.h"
#include "runtime/clock.h"

namespace ql::transcription {

// Both callers bound a connection by this.
inline constexpr std::chrono::seconds STREAMING_CONNECT_LIMIT{10};
inline constexpr std::chrono::seconds STREAMING_WARMUP_CACHE_TTL{300};
inline constexpr std::chrono::seconds STREAMING_WARMUP_READY_WAIT{30};

// Bytes A-Z a-z 0-9 - . _ ~ pass; every other byte becomes %XX (upper-case hex).
std::string percent_encode_query_value(std::string_view text);

// "<socket base>/audio/realtime-asr?model=…[&language=…][&free=1]"; the socket base is the
// service base with "https://" → "wss://" and "http://" → "ws://" (case-sensitive).
std::string streaming_asr_url(std::string_view base, std::string_view model, std::string_view language, bool free);

// Opens the socket with "Authorization: Bearer <credential>" and, when it is a valid header
// value, "x-zel-session". Blocks for at most `limit` (the error kind is Timeout then).
Result<std::unique_ptr<net::WebSocketConnection>> connect_streaming_socket(
    std::string_view base, std::string_view model, std::string_view credential, std::string_view language,
    std::string_view session_id, bool free, std::chrono::milliseconds limit);

// Opens and closes one connection with the stored configuration unless one with the same
// base, model, credential and language succeeded less than 300 s ago. Blocks for at most
// 10 s plus the close. The error text is the one pages are shown.
Result<void> warm_streaming_channel(const runtime::Clock& clock = runtime::system_clock());

// The start-up readiness signal under the names the warm-up uses.
void mark_setup_ready();
// True once ready; false when `timeout` passed first or a stop was asked of `stop`.
bool wait_setup_ready(std::chrono::milliseconds timeout, std::stop_token stop = {});

// Waits for the setup (at most 30 s), warms the channel and logs the outcome. Blocking. A stop
// asked of `stop` (the exit) ends the wait, and the channel is left alone.
void streaming_warmup_task(std::stop_token stop = {});

}  // namespace ql::transcription
