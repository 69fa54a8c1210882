/*
 * Wraps the libcurl steps that requests have in common: parsing and checking the URL, building the
 * header list, setting the options and describing a failure. A caller initialises the library,
 * parses the URL, checks the credential rule against the result, then builds headers and
 * configures its handle. curl keeps pointers to the URL handle, header list, error buffer and
 * body, so the caller has to hold them until the transfer is over.
 */
#include "net/curl_support.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "net/http_client.h"

namespace ql::net::detail {

// Concurrent first callers wait until the one initialisation has finished, since curl_global_init
// is not thread-safe in every libcurl build.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

Result<ParsedUrl> parse_url(const std::string& url) {
    UrlPtr u(curl_url());
    if (!u) return Error{ErrorKind::Internal, "out of memory"};
    // With flags 0 curl does not guess a scheme, so "example.com/x" is refused instead of being
    // read as http.
    if (auto rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
        return Error{ErrorKind::InvalidInput, fmt::format("invalid URL '{}': {}", url, curl_url_strerror(rc))};
    auto part = [&](CURLUPart which) {
        char* p = nullptr;
        std::string out;
        if (curl_url_get(u.get(), which, &p, 0) == CURLUE_OK && p) out = p;
        // curl allocated the string, so curl must free it; a null pointer is accepted.
        curl_free(p);
        return out;
    };
    std::string scheme = lower_ascii(part(CURLUPART_SCHEME));
    std::string host = lower_ascii(part(CURLUPART_HOST));
    // part reads through u, so scheme and host have to be taken before the handle is moved out.
    ParsedUrl parsed{std::move(u), std::move(scheme), std::move(host)};
    if (parsed.scheme != "http" && parsed.scheme != "https")
        return Error{ErrorKind::InvalidInput, fmt::format("invalid URL '{}': unsupported scheme", url)};
    return parsed;
}

Result<void> check_credential_transport(const ParsedUrl& url, bool carries_credential) {
    if (carries_credential && url.scheme == "http" && !is_loopback_host(url.host))
        return Error{ErrorKind::InvalidInput,
                     fmt::format("refusing to send the service credential over plain http to {}", url.host)};
    return {};
}

bool valid_header_value(std::string_view v) {
    return std::none_of(v.begin(), v.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7f;
    });
}

Result<SlistPtr> build_header_list(const std::vector<std::pair<std::string, std::string>>& headers) {
    SlistPtr list;
    auto append = [&list](const std::string& line) -> bool {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) return false;
        // curl_slist_append returns the head, which is normally the pointer already held. Without
        // the release, reset would free the very list it is about to keep. On failure the old list
        // stays owned and is freed as usual.
        list.release();
        list.reset(next);
        return true;
    };
    for (const auto& [name, value] : headers) {
        if (!valid_header_value(value)) return Error{ErrorKind::InvalidInput, "failed to parse header value"};
        // "Name;" sends a header with an empty value; "Name:" would remove it.
        if (!append(value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value)))
            return Error{ErrorKind::Internal, "out of memory"};
    }
    if (!append("Expect:")) return Error{ErrorKind::Internal, "out of memory"};
    return list;
}

void set_common_options(CURL* h, const ParsedUrl& url, curl_slist* headers, char* error_buffer) {
    curl_easy_setopt(h, CURLOPT_CURLU, url.handle.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    // Keeps curl from using signals for timeouts, which would be unsafe in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
}

void set_method_and_body(CURL* h, const std::string& method, const std::optional<std::string>& body) {
    if (method == "POST") {
        // An absent body becomes a non-null pointer to empty text, because a null
        // CURLOPT_POSTFIELDS makes curl ask a read callback for the data. The explicit size lets a
        // body contain zero bytes.
        const std::string_view data = body ? std::string_view(*body) : std::string_view("");
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, data.data());
    } else if (method != "GET") {
        // Setting post fields turns the request into a POST; the custom name keeps the intended
        // verb on the request line.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (body) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
        }
    }
}

std::string transfer_error_text(CURLcode rc, const char* error_buffer) {
    // curl may fail without writing to the buffer, so an empty one falls back to the general text
    // for the code.
    return error_buffer && error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
}

}  // namespace ql::net::detail
