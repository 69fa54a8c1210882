#pragma once
// The parts of a ws:// or wss:// address that the WebSocket handshake needs.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ql::net {

struct WebSocketUrl {
    bool tls = false;
    std::string host{};         // without brackets for IPv6
    std::uint16_t port = 0;     // 443 for wss, 80 for ws when the address names none
    bool explicit_port = false;
    std::string target{};       // path and query, "/" at least

    // The Host header: the host, and the port when the address names one.
    std::string host_header() const;
};

// Errors: "无效的 WS 地址: …" when the text is no URI; the bare "URL has no host" when it
// has no host; "WebSocket 连接失败: unsupported URL scheme …" for a scheme other than ws/wss.
Result<WebSocketUrl> parse_websocket_url(std::string_view url);

}  // namespace ql::net
