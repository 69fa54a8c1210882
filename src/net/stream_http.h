#pragma once
// One HTTP exchange whose response body is handed over chunk by chunk as it arrives, on a
// fresh libcurl handle, with the same rules as the one-shot client: http and https only,
// TLS verified, redirects never followed (a 3xx is an answer), and credential headers
// refused over plain http to a host other than the loopback. Besides a connect time-out it
// watches, on an injectable clock, the wait for the response head, the silence between
// chunks and the whole exchange, and a cancel flag; these checks also run while no data
// arrives (about once a second), so a silent peer cannot hold the caller.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "runtime/cancel_flag.h"
#include "runtime/clock.h"

namespace ql::net {

struct StreamLimits {
    std::optional<std::chrono::milliseconds> connect{};         // to an established connection
    std::optional<std::chrono::milliseconds> head{};            // from the start to the response head
    std::optional<std::chrono::milliseconds> between_chunks{};  // silence after the head or a chunk
    std::optional<std::chrono::milliseconds> whole{};           // the whole exchange
};

// Largest error body kept; the rest of it is not read.
inline constexpr std::size_t MAX_ERROR_BODY = 1024 * 1024;

struct StreamRequest {
    std::string method = "GET";
    std::string url{};
    // Headers that carry a secret: sent first, and only over https or to the loopback when
    // any of them is not empty.
    std::vector<std::pair<std::string, std::string>> credential_headers{};
    std::vector<std::pair<std::string, std::string>> headers{};
    std::optional<std::string> body{};  // sent as given, with the method
    StreamLimits limits{};
    // Set by another thread to stop the exchange; read before every chunk and while idle.
    const std::atomic<bool>* cancel = nullptr;
    const runtime::CancelFlag* cancel_flag = nullptr;  // the same, for a job's shared flag
    const runtime::Clock* clock = nullptr;  // null: the system clock
    std::string ca_file{};                  // extra trust anchors for TLS; empty: the system's
    // The most of a non-2xx body that is kept; the rest is not read.
    std::size_t max_error_body = MAX_ERROR_BODY;
    // Tests: every connection goes to 127.0.0.1 at the URL's port, whatever the host, so a
    // request that should have been refused could reach nothing else.
    bool pin_to_loopback = false;
    // The client's receive buffer in bytes (fewer, larger chunks); 0: the client's default.
    std::size_t buffer_size = 0;
    // Every final answer, whatever its status, goes to on_head and on_chunk as a 2xx does, and
    // error_body stays empty: for callers that decide by the status themselves.
    bool stream_any_status = false;
};

struct StreamHead {
    int status = 0;
    std::string content_type{};
    std::optional<std::uint64_t> content_length{};  // as announced; none when not sent
    std::string redirect_url{};  // a 3xx answer's Location, made absolute (in the outcome only)
    std::string content_range{};  // the Content-Range header's value, empty when none
    std::optional<std::string> location{};  // the Location header's value as sent, none when absent
};

struct StreamOutcome {
    enum class End {
        Finished,      // the body ended
        Stopped,       // on_chunk asked to stop
        Cancelled,     // the cancel flag was seen set
        NotSent,       // the request could not be built or sent, or no head arrived
        HeadTimedOut,  // limits.head passed before the head
        ReadFailed,    // the connection failed while the body was read
        IdleTimedOut,  // limits.between_chunks passed without data
        TimedOut,      // limits.whole passed
    };
    End end = End::Finished;
    StreamHead head{};          // status 0 while no head arrived
    std::string error_body{};   // a non-2xx answer's body, at most MAX_ERROR_BODY bytes
    std::string error{};        // the client's description for NotSent and ReadFailed
    // For NotSent and ReadFailed when the transfer itself failed: the client's own text alone,
    // without what `error` puts around it, and whether it was the client's time-out (connect).
    std::string client_error{};
    bool client_timed_out = false;
};

struct StreamCallbacks {
    // A 2xx answer's head, once, before its first chunk (also for an empty body); false stops
    // the exchange (End::Stopped) before any of the body is handed over.
    std::function<bool(const StreamHead& head)> on_head{};
    // A 2xx body's bytes, in order; false stops the exchange (End::Stopped).
    std::function<bool(std::string_view chunk)> on_chunk{};
};

// The check stream_request makes before it sends anything: the URL is http or https, and a
// credential travels over plain http only to the loopback. The error text is the refusal.
Result<void> check_request_transport(const std::string& url, bool carries_credential);

// Blocks the calling thread; the callback runs on it between two reads.
StreamOutcome stream_request(const StreamRequest& request, const StreamCallbacks& callbacks);

}  // namespace ql::net
