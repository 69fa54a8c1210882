/*
 * Runs one request on a new libcurl handle and turns the way it ended into a StreamOutcome.
 * stream_request checks the URL and the credentials and builds the headers before it creates the
 * handle; perform then drives the transfer while libcurl calls back on the same thread. The
 * callbacks share one Transfer: on_header and on_write fill in the head and pass data on, and
 * on_progress checks the deadlines. A callback that ends the exchange stores its reason in
 * stopped_by before it returns the abort value, because that reason outranks libcurl's error code
 * when the outcome is built.
 */
#include "net/stream_http.h"

#include <fmt/format.h>

#include "net/curl_support.h"
#include "runtime/job_registry.h"

namespace ql::net {
namespace {

using End = StreamOutcome::End;

// State of one exchange, which the libcurl callbacks reach through their user pointer. It holds
// references to the request and the callbacks, and it sits on the stack of stream_request until
// perform has returned.
struct Transfer {
    const StreamRequest& request;
    const StreamCallbacks& callbacks;
    const runtime::Clock& clock;
    CURL* handle = nullptr;
    runtime::TimePoint start{};
    runtime::TimePoint last_data{};
    bool head_received = false;
    bool head_reported = false;  // on_head has seen the head
    std::optional<End> stopped_by{};  // why a callback ended the exchange
    StreamOutcome outcome{};

    bool success() const {
        // With stream_any_status a 404 counts as success here, so its body goes to on_chunk;
        // otherwise on_write collects it in error_body.
        if (request.stream_any_status) return outcome.head.status >= 200;
        return outcome.head.status >= 200 && outcome.head.status <= 299;
    }
    // The application's exit ends every exchange: nobody is left to read the answer.
    bool cancelled() const {
        return (request.cancel && request.cancel->load()) || (request.cancel_flag && request.cancel_flag->is_cancelled()) ||
               runtime::exit_requested();
    }

    // Copies status, type and length from libcurl into the outcome. last_data is set here as well,
    // so the idle limit counts from the head until the first chunk arrives. A status below 200
    // leaves the state untouched, and the next head is tried again.
    void take_head() {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        // An interim 1xx head is followed by the real one.
        if (status < 200) return;
        head_received = true;
        last_data = clock.now();
        outcome.head.status = static_cast<int>(status);
        char* type = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) outcome.head.content_type = type;
        curl_off_t length = -1;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            outcome.head.content_length = static_cast<std::uint64_t>(length);
    }
};

// The value of a "Name: value" header line whose name is `lower_name`, blanks trimmed.
std::optional<std::string> header_value(std::string_view line, std::string_view lower_name) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || detail::lower_ascii(line.substr(0, colon)) != lower_name) return std::nullopt;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    return std::string(value);
}

// Hands the head of an answer the callbacks take to on_head, once; false: the exchange stops.
bool report_head(Transfer* t) {
    if (t->head_reported) return true;
    // Set before the call, so a handler that refuses the head is not asked a second time.
    t->head_reported = true;
    if (t->callbacks.on_head && !t->callbacks.on_head(t->outcome.head)) {
        t->stopped_by = End::Stopped;
        return false;
    }
    return true;
}

// libcurl calls this once per header line, including the status line and the closing blank line. A
// return value other than the byte count aborts the transfer, which is why 0 serves as the stop
// signal.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    auto& head = t->outcome.head;
    if (line.starts_with("HTTP/")) {  // a new answer (after an interim one)
        // Without this reset, values from an interim answer's headers would show up in the final
        // head.
        head.content_range.clear();
        head.location.reset();
    } else if (line == "\r\n" || line == "\n") {
        t->take_head();
        // The head goes out as soon as it is whole, so a caller can decide before the body
        // (or while the peer is silent).
        if (t->head_received && t->success()) {
            if (t->cancelled()) {
                t->stopped_by = End::Cancelled;
                return 0;
            }
            if (!report_head(t)) return 0;
        }
    } else if (auto range = header_value(line, "content-range")) {
        head.content_range = std::move(*range);
    } else if (auto location = header_value(line, "location")) {
        head.location = std::move(*location);
    }
    return size * count;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->head_received) t->take_head();
    t->last_data = t->clock.now();
    if (!t->success()) {
        auto& body = t->outcome.error_body;
        // Cannot wrap below zero, because filling the cap ends the exchange. With a cap of 10 and
        // 4 bytes held, a chunk of 8 has 6 bytes appended and stops the transfer; a chunk of
        // exactly 6 stops it too.
        const std::size_t room = t->request.max_error_body - body.size();
        body.append(data, std::min(n, room));
        if (n < room) return n;
        t->stopped_by = End::Finished;  // the cap is reached: the rest is not read
        return 0;
    }
    if (t->cancelled()) {
        t->stopped_by = End::Cancelled;
        return 0;
    }
    if (!report_head(t)) return 0;
    if (t->callbacks.on_chunk && !t->callbacks.on_chunk(std::string_view(data, n))) {
        t->stopped_by = End::Stopped;
        return 0;
    }
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    const auto& limits = t->request.limits;
    const auto now = t->clock.now();
    auto stop = [t](End why) {
        t->stopped_by = why;
        return 1;
    };
    if (t->cancelled()) return stop(End::Cancelled);
    // The callback may come a second late while nothing arrives; of the deadlines that
    // have passed by then, the one that passed first names the failure.
    std::optional<std::pair<runtime::TimePoint, End>> fired;
    // Keeps the earliest deadline that has passed. With head at 5 s and whole at 5.5 s, a call at
    // 6 s first records TimedOut and then replaces it with HeadTimedOut. On an exact tie the one
    // considered first stays, so whole wins.
    auto consider = [&](runtime::TimePoint at, End why) {
        if (now >= at && (!fired || at < fired->first)) fired = std::pair{at, why};
    };
    if (limits.whole) consider(t->start + *limits.whole, End::TimedOut);
    if (!t->head_received && limits.head) consider(t->start + *limits.head, End::HeadTimedOut);
    if (t->head_received && limits.between_chunks) consider(t->last_data + *limits.between_chunks, End::IdleTimedOut);
    return fired ? stop(fired->second) : 0;
}

// For failures before a transfer starts: the status stays 0 and client_error stays empty, which
// sets them apart from a transfer that failed inside libcurl.
StreamOutcome not_sent(std::string error) {
    StreamOutcome out;
    out.end = End::NotSent;
    out.error = std::move(error);
    return out;
}

// curl_easy_perform calls the progress callback only about once a second while the peer is
// silent, so a cancel (or the exit) would wait that long; this loop looks every 50 ms.
CURLcode perform(CURL* h, Transfer& t) {
    CURLM* multi = curl_multi_init();
    // Without a multi handle the transfer still runs, and on_progress is then what notices a
    // cancel while the peer is silent.
    if (!multi) return curl_easy_perform(h);
    CURLcode rc = CURLE_OK;
    if (curl_multi_add_handle(multi, h) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return curl_easy_perform(h);
    }
    int running = 1;
    for (;;) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_RECV_ERROR;
            break;
        }
        if (!running) {
            int left = 0;
            // The return value of curl_multi_perform covers the multi handle itself; how the
            // transfer ended comes in its DONE message.
            while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) rc = msg->data.result;
            break;
        }
        if (t.cancelled()) {
            t.stopped_by = End::Cancelled;
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(multi, nullptr, 0, 50, nullptr) != CURLM_OK) {
            rc = CURLE_RECV_ERROR;
            break;
        }
    }
    // The easy handle has to leave the multi handle before cleanup. It stays usable afterwards,
    // and stream_request still reads the redirect address from it.
    curl_multi_remove_handle(multi, h);
    curl_multi_cleanup(multi);
    return rc;
}

}  // namespace

Result<void> check_request_transport(const std::string& url, bool carries_credential) {
    detail::global_init_once();
    auto parsed = detail::parse_url(url);
    if (!parsed) return std::move(parsed).error();
    return detail::check_credential_transport(*parsed, carries_credential);
}

StreamOutcome stream_request(const StreamRequest& request, const StreamCallbacks& callbacks) {
    detail::global_init_once();
    auto url = detail::parse_url(request.url);
    if (!url) return not_sent(url.error().message);
    bool carries_credential = false;
    for (const auto& [name, value] : request.credential_headers) carries_credential |= !value.empty();
    if (auto ok = detail::check_credential_transport(*url, carries_credential); !ok) return not_sent(ok.error().message);

    std::vector<std::pair<std::string, std::string>> all = request.credential_headers;
    all.insert(all.end(), request.headers.begin(), request.headers.end());
    auto headers = detail::build_header_list(all);
    if (!headers) return not_sent(headers.error().message);

    detail::CurlPtr curl(curl_easy_init());
    if (!curl) return not_sent("cannot create an HTTP handle");
    CURL* h = curl.get();

    Transfer t{request, callbacks, request.clock ? *request.clock : runtime::system_clock()};
    t.handle = h;
    char error_text[CURL_ERROR_SIZE] = {0};
    detail::set_common_options(h, *url, headers->get(), error_text);
    if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
    if (request.limits.connect)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect->count()));
    if (request.buffer_size > 0) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(request.buffer_size));
    detail::SlistPtr pinned;
    if (request.pin_to_loopback) {
        // The form is host:port:connect-host:connect-port. Empty host and port match every
        // connection, and the empty last field keeps the URL's port. libcurl does not copy the
        // list, so pinned must live until the transfer is over.
        pinned.reset(curl_slist_append(nullptr, "::127.0.0.1:"));
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, pinned.get());
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // libcurl calls the progress function only when NOPROGRESS is 0; otherwise the head, idle and
    // whole limits would go unchecked.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    detail::set_method_and_body(h, request.method, request.body);  // the request outlives the exchange

    t.start = t.clock.now();
    const CURLcode rc = perform(h, t);
    if (rc == CURLE_OK && !t.head_received) t.take_head();  // a head without a body
    // Covers a successful head that neither on_header nor on_write has reported, so on_head still
    // runs once.
    if (rc == CURLE_OK && t.success() && !t.head_reported && callbacks.on_head && !callbacks.on_head(t.outcome.head))
        t.stopped_by = End::Stopped;
    StreamOutcome out = std::move(t.outcome);
    // The client resolves a redirect's address only once the answer has ended.
    char* location = nullptr;
    if (out.head.status >= 300 && out.head.status <= 399 && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location)
        out.head.redirect_url = location;
    // Tested before rc, since an abort from a callback also makes libcurl return an error. An
    // error body cut at its cap thus ends as Finished and not as ReadFailed.
    if (t.stopped_by) {
        out.end = *t.stopped_by;
    } else if (rc == CURLE_OK) {
        out.end = End::Finished;
    } else {
        const std::string text = detail::transfer_error_text(rc, error_text);
        out.end = t.head_received ? End::ReadFailed : End::NotSent;
        out.client_error = text;
        out.client_timed_out = rc == CURLE_OPERATION_TIMEDOUT;
        out.error = t.head_received ? fmt::format("error reading a chunk of the response body: {}", text)
                                    : fmt::format("error sending request for url ({}): {}", request.url, text);
    }
    return out;
}

}  // namespace ql::net
