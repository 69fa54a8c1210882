#include "model_download/model_fetch.h"

#include <fmt/format.h>

#include "net/curl_support.h"
#include "net/http_client.h"
#include "net/stream_http.h"

namespace ql::model_download {
namespace {

using End = net::StreamOutcome::End;

// Fewer, larger chunks: the client's default buffer makes a write per 16 KiB.
constexpr std::size_t RECEIVE_BUFFER = 512 * 1024;

// Refuses an address before any connection: only https, and plain http to the loopback.
Result<void> check_hop(const std::string& url) {
    net::detail::global_init_once();
    auto parsed = net::detail::parse_url(url);
    if (!parsed) return parsed.error();
    if (parsed->scheme == "https" || net::is_loopback_host(parsed->host)) return {};
    return Error{ErrorKind::InvalidInput, fmt::format("refusing plain http to {}", parsed->host)};
}

// A transfer that stalls is reported in the client's own words for a stalled transfer, so the
// text is the same whether the silence fell before the answer or inside the body.
std::string stall_text(std::chrono::seconds stall) {
    return fmt::format("Operation too slow. Less than 1 bytes/sec transferred the last {} seconds", stall.count());
}

Error request_failed(ErrorKind kind, const std::string& text) {
    return Error{kind, fmt::format("HTTP request failed: {}", text)};
}

Error interrupted(const std::string& text) { return Error{ErrorKind::Network, fmt::format("Download interrupted: {}", text)}; }

Error cancelled() { return Error{ErrorKind::Cancelled, "cancelled"}; }

// One hop: the handler sees the final answer's head unless it is a redirect, whose own body
// is drained so that the client resolves its address.
struct Hop {
    const FetchHandler& handler;
    bool head_decided = false;
    bool redirect = false;
    bool taking_body = false;
    std::optional<Error> failed{};

    bool on_head(const net::StreamHead& head) {
        head_decided = true;
        if (head.status >= 300 && head.status <= 399 && head.location) {
            redirect = true;
            return true;
        }
        auto take = handler.on_head(FetchHead{head.status, head.content_length, head.content_range});
        if (!take) {
            failed = std::move(take).error();
            return false;
        }
        taking_body = *take;
        return taking_body;
    }

    bool on_chunk(std::string_view chunk) {
        if (redirect) return true;
        if (auto r = handler.on_chunk(chunk); !r) {
            failed = std::move(r).error();
            return false;
        }
        return true;
    }
};

}  // namespace

Result<void> fetch_stream(const std::string& first_url, const FetchOptions& options, const runtime::CancelFlag& cancel,
                          const FetchHandler& handler) {
    std::string url = first_url;
    for (int hop = 0;; ++hop) {
        if (hop > options.max_redirects)
            return Error{ErrorKind::Network,
                         fmt::format("HTTP request failed: too many redirects (more than {})", options.max_redirects)};
        // Redirects are followed here, hop by hop, so each address passes check_hop.
        if (auto ok = check_hop(url); !ok) return request_failed(ok.error().kind, ok.error().message);
        if (cancel.is_cancelled()) return cancelled();

        net::StreamRequest request{.url = url,
                                   .limits = {.connect = options.connect_timeout,
                                              .head = options.stall_timeout,
                                              .between_chunks = options.stall_timeout},
                                   .cancel_flag = &cancel,
                                   .ca_file = options.ca_file,
                                   .buffer_size = RECEIVE_BUFFER,
                                   .stream_any_status = true};
        if (options.range_from) request.headers.emplace_back("Range", fmt::format("bytes={}-", *options.range_from));
        Hop h{handler};
        const auto out = net::stream_request(
            request, {.on_head = [&h](const net::StreamHead& head) { return h.on_head(head); },
                      .on_chunk = [&h](std::string_view chunk) { return h.on_chunk(chunk); }});
        if (h.failed) return std::move(*h.failed);
        switch (out.end) {
            case End::Finished: break;
            case End::Stopped: return {};  // the handler took the head and wanted no body
            case End::Cancelled: return cancelled();
            case End::HeadTimedOut: return request_failed(ErrorKind::Timeout, stall_text(options.stall_timeout));
            case End::IdleTimedOut:
            case End::TimedOut:
                if (h.taking_body) return interrupted(stall_text(options.stall_timeout));
                return request_failed(ErrorKind::Timeout, stall_text(options.stall_timeout));
            case End::NotSent:
            case End::ReadFailed:
                // No client text: the request could not even be set up.
                if (out.client_error.empty()) return Error{ErrorKind::Internal, out.error};
                if (h.taking_body) return interrupted(out.client_error);
                return request_failed(out.client_timed_out ? ErrorKind::Timeout : ErrorKind::Network, out.client_error);
        }
        // An answer that never reached the callbacks (no final head): the handler decides on it.
        if (!h.head_decided && !h.on_head(out.head)) return h.failed ? Result<void>(std::move(*h.failed)) : Result<void>{};
        if (h.redirect) {
            if (out.head.redirect_url.empty())
                return request_failed(ErrorKind::Network, "redirect without a usable location");
            url = out.head.redirect_url;
            continue;
        }
        return {};
    }
}

}  // namespace ql::model_download
