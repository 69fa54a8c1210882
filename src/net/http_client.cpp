/*
 * Performs one HTTP exchange over libcurl, blocking until it ends, and offers helpers that read
 * the answer as text or JSON. send checks the URL, the credential rule and the header values
 * before it connects, then lends curl pointers to the request, the body sink and the form readers,
 * which live until the transfer returns. Callbacks fill the body, feed the form parts and poll for
 * cancellation. An HTTP error status still counts as a response, not as an Error.
 */
#include "net/http_client.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "common/json.h"
#include "net/curl_support.h"
#include "net/status_reason.h"
#include "runtime/job_registry.h"
#include "shared/text_utils.h"

namespace ql::net {
namespace {

using detail::CurlPtr;
using detail::SlistPtr;
using MimePtr = std::unique_ptr<curl_mime, detail::CDeleter<curl_mime_free>>;
using detail::lower_ascii;

// A form part read straight from the request: a 15 s recording is half a megabyte, and a
// copy per request costs more than the loopback exchange itself.
struct PartReader {
    const MultipartPart* part = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
};

// Copies out the next stretch and advances pos. With 10 bytes, pos 8 and a 16-byte buffer it
// returns 2, then 0, which curl takes as the end of the part.
std::size_t read_part(char* out, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<PartReader*>(user);
    const std::size_t n = std::min(size * count, r->size - r->pos);
    if (r->part->write) r->part->write(r->pos, std::span<char>(out, n));
    else std::memcpy(out, r->part->data.data() + r->pos, n);
    r->pos += n;
    return n;
}

// Lets curl rewind a part when it has to send the body again. An offset equal to size is accepted
// and leaves nothing to read.
int seek_part(void* user, curl_off_t offset, int origin) {
    auto* r = static_cast<PartReader*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > r->size)
        return CURL_SEEKFUNC_CANTSEEK;
    r->pos = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

struct BodySink {
    std::string* body = nullptr;
    std::size_t limit = 0;
    bool over = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t n = size * count;
    // Compares with the room left, held at 0 or above, so the subtraction cannot wrap. With a
    // limit of 10 and 8 bytes held, 2 more fit exactly, while 3 set over and the chunk is dropped
    // whole.
    if (n > sink->limit - std::min(sink->limit, sink->body->size())) {
        sink->over = true;
        return 0;  // ends the transfer
    }
    sink->body->append(data, n);
    return n;
}

// The application's exit ends every exchange as well: nobody is left to read the answer, and
// the exit waits for the jobs that make them.
int check_cancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancelled = static_cast<const std::function<bool()>*>(user);
    // Non-zero makes curl stop with CURLE_ABORTED_BY_CALLBACK. The function is tested before the
    // call because calling an empty one throws.
    return (*cancelled && (*cancelled)()) || runtime::exit_requested() ? 1 : 0;
}

// 'text/html; Charset="GBK"' gives gbk: the text is lowered, cut at the next semicolon and
// stripped of quotes and blanks. An empty result means no charset was named.
std::string charset_of(std::string_view content_type) {
    const std::string lower = lower_ascii(content_type);
    auto at = lower.find("charset=");
    if (at == std::string::npos) return {};
    std::string value = lower.substr(at + 8);
    value = value.substr(0, value.find(';'));
    std::erase_if(value, [](char c) { return c == '"' || c == '\'' || c == ' ' || c == '\t'; });
    return value;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    if (!host.starts_with("127.")) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return false;
    }
    return dots == 3;
}

Result<HttpResponse> send(const HttpRequest& request) {
    detail::global_init_once();
    auto url = detail::parse_url(request.url);
    if (!url) return std::move(url).error();
    if (auto ok = detail::check_credential_transport(
            *url, request.bearer_credential && !request.bearer_credential->empty());
        !ok)
        return ok.error();

    CurlPtr curl(curl_easy_init());
    if (!curl) return Error{ErrorKind::Internal, "cannot create an HTTP handle"};
    CURL* h = curl.get();

    std::vector<std::pair<std::string, std::string>> header_pairs;
    // No credential set: no header, never an empty "Bearer ".
    if (request.bearer_credential && !request.bearer_credential->empty())
        header_pairs.emplace_back("Authorization", "Bearer " + *request.bearer_credential);
    header_pairs.insert(header_pairs.end(), request.headers.begin(), request.headers.end());
    auto headers = detail::build_header_list(header_pairs);
    if (!headers) return std::move(headers).error();

    char error_text[CURL_ERROR_SIZE] = {0};
    HttpResponse response;
    detail::set_common_options(h, *url, headers->get(), error_text);
    if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
    // Limits the whole exchange, connecting included; curl reads 0 as no limit.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    BodySink sink{.body = &response.body, .limit = request.max_body_bytes};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // curl calls the progress callback only while this option is 0, so without it a cancel would
    // go unnoticed until the transfer ended.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &check_cancelled);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request.cancelled);

    // Declared after curl and so destroyed before it: the form is freed while its handle still
    // exists.
    MimePtr mime;
    // Declared before the exchange and never resized: curl keeps pointers to the readers.
    std::vector<PartReader> readers(request.form.size());
    if (!request.form.empty()) {
        mime.reset(curl_mime_init(h));
        for (std::size_t i = 0; i < request.form.size(); ++i) {
            const auto& p = request.form[i];
            curl_mimepart* part = curl_mime_addpart(mime.get());
            curl_mime_name(part, p.name.c_str());
            // The length is fixed up front so that curl knows the part's size before reading it. A
            // part with a write function must state its own size, as its data is not consulted.
            readers[i] = {.part = &p, .size = p.write ? p.size : p.data.size()};
            curl_mime_data_cb(part, static_cast<curl_off_t>(readers[i].size), &read_part, &seek_part, nullptr,
                              &readers[i]);
            if (!p.file_name.empty()) curl_mime_filename(part, p.file_name.c_str());
            if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
        }
        // A form makes the request a multipart POST; the method and body of the request are not
        // used.
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else {
        detail::set_method_and_body(h, request.method, request.body);  // the request outlives the exchange
    }

    const CURLcode rc = curl_easy_perform(h);
    // Tested before rc, because the 0 returned by append_body surfaces as a curl write error and
    // would otherwise be reported as a network failure.
    if (sink.over)
        return Error{ErrorKind::InvalidInput,
                     fmt::format("answer from {} is larger than {} bytes", request.url, request.max_body_bytes)};
    if (rc == CURLE_ABORTED_BY_CALLBACK)
        return Error{ErrorKind::Cancelled, fmt::format("request to {} was cancelled", request.url)};
    if (rc != CURLE_OK) {
        const std::string text = detail::transfer_error_text(rc, error_text);
        return Error{rc == CURLE_OPERATION_TIMEDOUT ? ErrorKind::Timeout : ErrorKind::Network,
                     fmt::format("error sending request for url ({}): {}", request.url, text)};
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    char* type = nullptr;
    // The string belongs to the curl handle and is freed with it, hence the copy. It is null when
    // the answer names no content type.
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) response.content_type = type;
    return response;
}

std::string status_with_reason(int status) {
    const char* reason = reason_phrase(status);
    return fmt::format("{} {}", status, reason ? reason : "<unknown status code>");
}

// Converts the body to UTF-8 by its declared charset. An unknown charset or a failed conversion
// falls back to a lossy reading of the raw bytes, so the caller gets text and no error.
std::string body_text(const HttpResponse& response) {
    const std::string charset = charset_of(response.content_type);
    if (charset.empty() || charset == "utf-8" || charset == "utf8") return shared::utf8_lossy(response.body);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, detail::CDeleter<ucnv_close>> conv(ucnv_open(charset.c_str(), &status));
    if (U_FAILURE(status) || !conv) return shared::utf8_lossy(response.body);
    // Room for two UTF-16 units per byte and a terminator; should a charset need more, ICU reports
    // an overflow and the fallback applies.
    std::u16string wide(response.body.size() * 2 + 1, u'\0');
    const int32_t n = ucnv_toUChars(conv.get(), wide.data(), static_cast<int32_t>(wide.size()),
                                    response.body.data(), static_cast<int32_t>(response.body.size()), &status);
    if (U_FAILURE(status)) return shared::utf8_lossy(response.body);
    // A UTF-16 unit needs at most 3 UTF-8 bytes and a surrogate pair 4 for its two units, so 10
    // units fit in 31 bytes with the terminator.
    std::string out(static_cast<std::size_t>(n) * 3 + 1, '\0');
    int32_t written = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, wide.data(), n, 0xFFFD,
                       nullptr, &status);
    if (U_FAILURE(status)) return shared::utf8_lossy(response.body);
    out.resize(static_cast<std::size_t>(written));
    return out;
}

Result<nlohmann::ordered_json> body_json(const HttpResponse& response) {
    if (ql::json::nests_deeper_than(response.body))
        return Error{ErrorKind::InvalidInput, fmt::format("error decoding response body: {}", ql::json::too_deep_reason())};
    try {
        // Parses the raw bytes, without the charset step of body_text. An empty or malformed body
        // throws and comes back as InvalidInput.
        return nlohmann::ordered_json::parse(response.body);
    } catch (const nlohmann::json::exception& e) {
        return Error{ErrorKind::InvalidInput, fmt::format("error decoding response body: {}", e.what())};
    }
}

}  // namespace ql::net
