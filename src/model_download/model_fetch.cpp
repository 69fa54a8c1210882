#include "model_download/model_fetch.h"

#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "net/curl_support.h"
#include "net/http_client.h"

namespace ql::model_download {
namespace {

using net::detail::CurlPtr;
using net::detail::global_init_once;
using net::detail::lower_ascii;

// Refuses an address before any connection: only https, and plain http to the loopback.
Result<net::detail::ParsedUrl> check_hop(const std::string& url) {
    auto parsed = net::detail::parse_url(url);
    if (!parsed) return parsed.error();
    if (parsed->scheme == "https" || net::is_loopback_host(parsed->host)) return parsed;
    return Error{ErrorKind::InvalidInput, fmt::format("refusing plain http to {}", parsed->host)};
}

struct Transfer {
    CURL* curl = nullptr;
    const runtime::CancelFlag* cancel = nullptr;
    const FetchHandler* handler = nullptr;
    std::string content_range;
    bool has_location = false;
    bool head_seen = false;  // the head of this hop was decided
    bool taking_body = false;
    bool redirect = false;
    bool stopped = false;  // the handler asked to stop without error
    std::optional<Error> error;

    void decide_head() {
        head_seen = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // The address itself is resolved by the client once the answer has ended.
        if (status >= 300 && status <= 399 && has_location) {
            redirect = true;
            return;
        }
        FetchHead head{static_cast<int>(status), std::nullopt, content_range};
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            head.content_length = static_cast<std::uint64_t>(length);
        auto take = handler->on_head(head);
        if (!take) {
            error = std::move(take).error();
            return;
        }
        taking_body = *take;
        if (!taking_body) stopped = true;
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {  // a new answer (after an interim one)
        t->has_location = false;
        t->content_range.clear();
    }
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        // Interim answers (1xx) are followed by the real one.
        if (status >= 200 && !t->head_seen) {
            t->decide_head();
            if (t->error || t->stopped) return 0;
        }
        return size * count;
    }
    const auto colon = line.find(':');
    const std::string name = colon == std::string_view::npos ? std::string() : lower_ascii(line.substr(0, colon));
    if (name == "location") t->has_location = true;
    if (name == "content-range") {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix(1);
        t->content_range = std::string(value);
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->head_seen) t->decide_head();
    if (t->redirect) return n;  // a redirect's own body is dropped
    if (t->error || t->stopped) return CURL_WRITEFUNC_ERROR;
    // Read before anything of the chunk is written.
    if (t->cancel->is_cancelled()) {
        t->error = Error{ErrorKind::Cancelled, "cancelled"};
        return CURL_WRITEFUNC_ERROR;
    }
    if (auto r = t->handler->on_chunk(std::string_view(data, n)); !r) {
        t->error = std::move(r).error();
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// Called about once a second even while no byte arrives, so a cancel ends a stall.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->cancel->is_cancelled()) {
        if (!t->error) t->error = Error{ErrorKind::Cancelled, "cancelled"};
        return 1;
    }
    return 0;
}

}  // namespace

Result<void> fetch_stream(const std::string& first_url, const FetchOptions& options, const runtime::CancelFlag& cancel,
                          const FetchHandler& handler) {
    global_init_once();
    std::string url = first_url;
    for (int hop = 0;; ++hop) {
        if (hop > options.max_redirects)
            return Error{ErrorKind::Network,
                         fmt::format("HTTP request failed: too many redirects (more than {})", options.max_redirects)};
        auto parsed = check_hop(url);
        if (!parsed) return Error{parsed.error().kind, fmt::format("HTTP request failed: {}", parsed.error().message)};
        if (cancel.is_cancelled()) return Error{ErrorKind::Cancelled, "cancelled"};

        CurlPtr curl(curl_easy_init());
        if (!curl) return Error{ErrorKind::Internal, "cannot create an HTTP handle"};
        CURL* h = curl.get();
        Transfer t;
        t.curl = h;
        t.cancel = &cancel;
        t.handler = &handler;
        char error_text[CURL_ERROR_SIZE] = {0};
        const std::string range = options.range_from ? fmt::format("{}-", *options.range_from) : std::string();

        // Redirects are followed here, hop by hop, so each address passes check_hop.
        net::detail::set_common_options(h, *parsed, nullptr, error_text);
        if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
        // The client's default buffer makes a write per 16 KiB; larger writes cost less.
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024L);
        if (!range.empty()) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

        const CURLcode rc = curl_easy_perform(h);
        if (t.error) return std::move(*t.error);
        if (rc != CURLE_OK && !t.stopped) {
            const std::string text = net::detail::transfer_error_text(rc, error_text);
            if (t.taking_body) return Error{ErrorKind::Network, fmt::format("Download interrupted: {}", text)};
            return Error{rc == CURLE_OPERATION_TIMEDOUT ? ErrorKind::Timeout : ErrorKind::Network,
                         fmt::format("HTTP request failed: {}", text)};
        }
        // An answer without a body: its head is decided now.
        if (!t.head_seen) {
            t.decide_head();
            if (t.error) return std::move(*t.error);
        }
        if (t.redirect) {
            char* location = nullptr;
            curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
            if (!location)
                return Error{ErrorKind::Network, "HTTP request failed: redirect without a usable location"};
            url = location;
            continue;
        }
        return {};
    }
}

}  // namespace ql::model_download
