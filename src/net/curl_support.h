#pragma once
// libcurl pieces shared by the one-shot client and the streamed transport: handle types,
// URL checks (http and https only), the refusal to send a credential in clear, header
// lists and the options every request sets (TLS verified, no redirects, verbose off).
// Internal to src/net.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "common/result.h"

namespace ql::net::detail {

template <auto Free>
struct CDeleter {
    template <class T>
    void operator()(T* p) const noexcept {
        Free(p);
    }
};
using CurlPtr = std::unique_ptr<CURL, CDeleter<curl_easy_cleanup>>;
using SlistPtr = std::unique_ptr<curl_slist, CDeleter<curl_slist_free_all>>;
using UrlPtr = std::unique_ptr<CURLU, CDeleter<curl_url_cleanup>>;

void global_init_once();

std::string lower_ascii(std::string_view s);

struct ParsedUrl {
    UrlPtr handle;
    std::string scheme;  // "http" or "https"
    std::string host;    // lower case
};

// Fails for text that is no URL and for any scheme but http and https.
Result<ParsedUrl> parse_url(const std::string& url);

// A credential crosses the network in clear only to the loopback.
Result<void> check_credential_transport(const ParsedUrl& url, bool carries_credential);

// A control character (tab excepted) or DEL would end the header early or let the rest
// pose as headers of its own.
bool valid_header_value(std::string_view v);

// "Name: value" lines in the given order, then "Expect:" (no 100-continue round trip).
// Fails with "failed to parse header value" for a value valid_header_value refuses.
Result<SlistPtr> build_header_list(const std::vector<std::pair<std::string, std::string>>& headers);

// Options of every request on `h`: the parsed URL, http/https only, no redirects, TLS
// peers verified, verbose off, no signals, the error buffer and the header list.
void set_common_options(CURL* h, const ParsedUrl& url, curl_slist* headers, char* error_buffer);

// The method, and the body sent with it: POST always (empty when none), another method only
// when a body is given. The body is not copied: it must outlive the exchange.
void set_method_and_body(CURL* h, const std::string& method, const std::optional<std::string>& body);

// The client's description of a failed transfer.
std::string transfer_error_text(CURLcode rc, const char* error_buffer);

}  // namespace ql::net::detail
