#pragma once
// One streamed GET of a model file. Every hop is checked before anything is sent (https, or
// plain http to the loopback only), redirects are followed here rather than by the client,
// the answer's status is decided before the first body byte is handed on, and the cancel
// flag ends the transfer within about a second, also while the peer is silent.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "runtime/cancel_flag.h"

namespace ql::model_download {

struct FetchOptions {
    std::chrono::milliseconds connect_timeout{15'000};
    std::chrono::seconds stall_timeout{60};  // no byte for this long ends the transfer
    int max_redirects = 10;
    std::string ca_file{};                      // empty: the system's trust anchors
    std::optional<std::uint64_t> range_from{};  // sends "Range: bytes=<n>-"
};

struct FetchHead {
    int status = 0;
    std::optional<std::uint64_t> content_length{};
    std::string content_range{};  // the header's value, empty when none
};

struct FetchHandler {
    // Called once with the final answer's head. true: stream the body to on_chunk; false:
    // stop here with success. An error ends the fetch with that error.
    std::function<Result<bool>(const FetchHead&)> on_head;
    // Every body chunk, in order; an error ends the fetch with that error.
    std::function<Result<void>(std::string_view)> on_chunk;
};

// Blocks until the body has ended. Errors: "HTTP request failed: …" (no answer, a refused
// hop, too many redirects), "Download interrupted: …" (the body broke off or stalled),
// ErrorKind::Cancelled "cancelled", or the handler's own error unchanged.
Result<void> fetch_stream(const std::string& url, const FetchOptions& options, const runtime::CancelFlag& cancel,
                          const FetchHandler& handler);

}  // namespace ql::model_download
