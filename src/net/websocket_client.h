#pragma once
// A WebSocket client connection (ws and wss) on Boost.Beast. wss verifies the server against
// the system's trusted roots and its host name, with SNI. Each open connection runs its own
// I/O thread: incoming frames are handed to the consumer's callback in arrival order, Pings
// are answered with Pongs by the connection itself, and sends wait at most the given bound.
// The bearer credential is never logged and never goes over plain ws to a non-loopback host.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace ql::net {

inline constexpr std::string_view WS_INVALID_ADDRESS_PREFIX = "无效的 WS 地址: ";
inline constexpr std::string_view WS_CONNECT_FAILED_PREFIX = "WebSocket 连接失败: ";
inline constexpr std::string_view INVALID_HEADER_VALUE = "failed to parse header value";

// No byte below 32 other than tab, and no 127; bytes from 128 up are allowed.
bool is_valid_header_value(std::string_view value);

struct WebSocketRequest {
    std::string url{};
    // Sent as "Authorization: Bearer <credential>" when present.
    std::optional<std::string> bearer_credential{};
    // Sent after it in this order; a header whose value is invalid is left out.
    std::vector<std::pair<std::string, std::string>> headers{};
};

// One frame or the end of the stream, as seen by the consumer.
struct WebSocketEvent {
    enum class Kind { Text, Binary, Ping, Pong, Closed, Failed };
    Kind kind = Kind::Text;
    std::string data{};  // the payload; for Failed the client's error text
};

class WebSocketConnection {
public:
    ~WebSocketConnection();
    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;

    // Starts reading; `on_event` runs on the connection's I/O thread, once per frame, and
    // last once with Closed or Failed. Call once.
    void start(std::function<void(WebSocketEvent)> on_event);

    // Each waits at most `bound` for the frame to be written. A send that fails or times out
    // leaves the connection broken: later sends fail at once.
    Result<void> send_binary(std::string bytes, std::chrono::milliseconds bound);
    Result<void> send_text(std::string text, std::chrono::milliseconds bound);
    // A Close frame without status code; waits at most `bound` for it to be written.
    Result<void> send_close(std::chrono::milliseconds bound);

    struct Impl;
    explicit WebSocketConnection(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// Resolves (on the blocking pool), connects, runs TLS for wss and the upgrade handshake,
// waiting at most `limit` in all; the error kind is Timeout when the limit passed first.
// Error texts: "无效的 WS 地址: …" for an address that is no URI, the client's text alone for
// one without a host, "failed to parse header value" for an invalid credential (before any
// traffic), the refusal of a credential over plain ws, and "WebSocket 连接失败: …" for the rest.
Result<std::unique_ptr<WebSocketConnection>> connect_websocket(const WebSocketRequest& request,
                                                               std::chrono::milliseconds limit);

}  // namespace ql::net
