#pragma once
// One HTTP exchange per call, on a fresh libcurl handle: nothing is shared or kept between
// requests. TLS peers are verified, redirects are never followed (a 3xx comes back as
// the answer), only http and https are spoken, and the whole exchange has one time-out.
// The bearer credential is never logged, and it is refused for plain http to a host other
// than the loopback, so it cannot leave the machine in clear.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ql::net {

struct MultipartPart {
    std::string name{};
    std::string data{};
    std::string file_name{};     // empty: a plain field
    std::string content_type{};  // empty: none given
    // When set, used instead of `data`: the part is `size` bytes, produced on demand by
    // `write(offset, out)`, which fills all of `out` with the bytes from `offset` on. A large
    // upload then goes from its source into the client's buffer without a copy of its own.
    std::function<void(std::size_t offset, std::span<char> out)> write{};
    std::size_t size = 0;
};

inline constexpr std::size_t DEFAULT_MAX_BODY_BYTES = 64u << 20;

// The words a service credential refused with HTTP 401 or 403 is reported in, on every path
// (HTTP calls and WebSocket upgrades), so callers and pages can tell it from other failures.
inline constexpr std::string_view CREDENTIAL_REFUSED = "鉴权失败";
inline constexpr std::string_view CREDENTIAL_REFUSED_TEXT = "鉴权失败：服务拒绝了服务凭据（无效、过期或已停用）";
inline bool is_credential_refusal(int status) { return status == 401 || status == 403; }

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url{};
    // Sent as the first header, "Authorization: Bearer <credential>", when present (also
    // when empty).
    std::optional<std::string> bearer_credential{};
    std::vector<std::pair<std::string, std::string>> headers{};  // after it, in this order
    std::optional<std::string> body{};                           // POST body as given
    std::vector<MultipartPart> form{};                           // multipart POST when not empty
    std::chrono::milliseconds timeout{30'000};                 // connect to last body byte
    std::string ca_file{};  // extra trust anchors for TLS; empty: the system's
    // The largest body taken in; a longer answer fails (ErrorKind::InvalidInput) as soon as
    // it passes the limit, so a runaway peer cannot fill the memory.
    std::size_t max_body_bytes = DEFAULT_MAX_BODY_BYTES;
    // Asked during the exchange (at least once a second); true ends it with ErrorKind::Cancelled.
    std::function<bool()> cancelled{};
};

struct HttpResponse {
    int status = 0;
    std::string content_type{};  // the header's value, empty when none
    std::string body{};

    bool success() const { return status >= 200 && status <= 299; }
};

// Blocks until the exchange ends. Fails (ErrorKind::Network, or Timeout) when no answer
// arrives; any status is an answer. The error text is the client's own, without the
// credential.
Result<HttpResponse> send(const HttpRequest& request);

// "401 Unauthorized"; a code without a standard phrase: "599 <unknown status code>".
std::string status_with_reason(int status);

// The body as text, decoded with the charset the content type names (UTF-8 when none);
// invalid sequences become U+FFFD.
std::string body_text(const HttpResponse& response);

// The body as JSON; the error text is the client's decoding error (an empty body fails).
Result<nlohmann::ordered_json> body_json(const HttpResponse& response);

// True for "localhost", 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

}  // namespace ql::net
