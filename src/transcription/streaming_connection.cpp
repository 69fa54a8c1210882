/*
 * Opens the WebSocket for streaming recognition and checks at start-up that it can be opened. The
 * warm-up task waits for the start-up settings, then warm_streaming_channel gathers address,
 * model, credential and language, connects once and closes again. A success is remembered in a
 * single process-wide entry, so a repeat with the same settings inside the cache lifetime returns
 * without touching the network. The entry is shared between threads and must be read and written
 * under cache_mutex.
 */
#include "transcription/streaming_connection.h"

#include <array>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "transcription/asr_language.h"
#include "dispatch/startup_ready.h"
#include "common/log.h"
#include "shared/ids.h"
#include "shared/text_utils.h"
#include "database/repositories/remote_credential.h"
#include "shared/remote_service.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::transcription {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::transcription::remote_asr_streaming_provider";
constexpr const char* APP_LOG_TARGET = "app_lib";
constexpr std::chrono::seconds WARMUP_CLOSE_BOUND{3};

// The credential enters the cache key only as a digest, so the key never holds it in clear.
std::string credential_digest(std::string_view credential) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    EVP_Digest(credential.data(), credential.size(), md.data(), &len, EVP_sha256(), nullptr);
    std::string hex;
    // Two digits per byte keep leading zeros, so 0x0a becomes "0a" and a 32-byte SHA-256 digest
    // becomes 64 characters.
    for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
    return hex;
}

struct WarmupEntry {
    std::string key;
    runtime::TimePoint at;
};

std::mutex& cache_mutex() {
    static std::mutex m;
    return m;
}

// Holds one entry, so a success with other settings replaces the earlier one. Callers must hold
// cache_mutex while they use the reference.
std::optional<WarmupEntry>& warmup_cache() {
    static std::optional<WarmupEntry> entry;
    return entry;
}

}  // namespace

std::string percent_encode_query_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Bytes are taken as unsigned so that those from 0x80 up format as two hex digits. Encoding
    // goes byte by byte: a space becomes %20 and a two-byte UTF-8 character becomes two escapes.
    for (unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string streaming_asr_url(std::string_view base, std::string_view model, std::string_view language, bool free) {
    std::string url;
    if (base.starts_with("https://")) url = "wss://" + std::string(base.substr(8));
    else if (base.starts_with("http://")) url = "ws://" + std::string(base.substr(7));
    else url = std::string(base);
    // The path brings its own leading slash, so the base must come without a trailing one. Model
    // "m 1" with language "zh" and free set gives the query "model=m%201&language=zh&free=1".
    url += "/audio/realtime-asr?model=" + percent_encode_query_value(model);
    if (!language.empty()) url += "&language=" + percent_encode_query_value(language);
    if (free) url += "&free=1";
    return url;
}

Result<std::unique_ptr<net::WebSocketConnection>> connect_streaming_socket(
    std::string_view base, std::string_view model, std::string_view credential, std::string_view language,
    std::string_view session_id, bool free, std::chrono::milliseconds limit) {
    net::WebSocketRequest request{
        .url = streaming_asr_url(base, model, language, free),
        .bearer_credential = std::string(credential),
        .headers = {{"x-zel-session", std::string(session_id)}},
    };
    return net::connect_websocket(request, limit);
}

Result<void> warm_streaming_channel(const runtime::Clock& clock) {
    const auto base = shared::remote_service_api_base();
    if (!base) return keyed_error(ErrorKind::InvalidInput, message_keys::REMOTE_NO_ADDRESS, {});
    const std::string model = shared::remote_asr_model();
    if (model.empty()) return keyed_error(ErrorKind::InvalidInput, message_keys::NO_STREAMING_MODEL, {});
    auto read = database::remote_service_credential();
    if (!read) return std::move(read).error();
    const std::string credential = std::move(*read);
    std::string language = transcription::effective_asr_language().value_or("auto");
    // A blank language and "auto" both become empty, which leaves the parameter out of the URL and
    // gives both the same cache key.
    if (shared::trim_unicode_whitespace(language).empty() || language == "auto") language.clear();

    const std::string key = fmt::format("{}|{}|{}|{}", *base, model, credential_digest(credential), language);
    {
        // The lock is released before connecting, so a slow connection does not block other
        // callers; two that miss the cache together each connect.
        std::lock_guard lock(cache_mutex());
        const auto& entry = warmup_cache();
        if (entry && entry->key == key && clock.now() - entry->at < STREAMING_WARMUP_CACHE_TTL) return {};
    }

    const std::string session_id = fmt::format("proc-{}-{}", shared::unix_millis_now(), shared::next_id_number());
    auto socket = connect_streaming_socket(*base, model, credential, language, session_id, false,
                                           STREAMING_CONNECT_LIMIT);
    if (!socket) {
        // Only a timeout is replaced, by a keyed message that carries the limit; other connection
        // errors pass through unchanged.
        if (socket.error().kind == ErrorKind::Timeout)
            return keyed_error(ErrorKind::Timeout, message_keys::STREAMING_CONNECT_TIMEOUT,
                               {{"s", std::to_string(STREAMING_CONNECT_LIMIT.count())}});
        return std::move(socket).error();
    }
    (void)(*socket)->send_close(WARMUP_CLOSE_BOUND);
    // Opening the connection was the whole test, so the result of the close is ignored and the
    // socket is destroyed before the success is recorded.
    socket->reset();

    {
        // Reached only after a successful connection: a failure is not cached, and the next call
        // tries again. The lifetime counts from here, on the same clock that the check above
        // reads.
        std::lock_guard lock(cache_mutex());
        warmup_cache() = WarmupEntry{key, clock.now()};
    }
    log_info(LOG_TARGET, "✅ 远程流式识别通道预检通过: {} model={}", *base, model);
    return {};
}

void mark_setup_ready() { dispatch::startup_settings_ready().raise(); }

bool wait_setup_ready(std::chrono::milliseconds timeout, std::stop_token stop) {
    return dispatch::startup_settings_ready().wait_for(timeout, std::move(stop));
}

void streaming_warmup_task(std::stop_token stop) {
    if (!dispatch::startup_settings_ready().is_ready())
        log_info(APP_LOG_TARGET, "Streaming channel warm-up: waiting for the start-up settings (at most {} s)",
                 STREAMING_WARMUP_READY_WAIT.count());
    // The result is not used: when the wait times out the warm-up goes ahead anyway, and only a
    // stop request ends the task here.
    wait_setup_ready(STREAMING_WARMUP_READY_WAIT, stop);
    if (stop.stop_requested()) return;
    if (auto r = warm_streaming_channel())
        log_info(APP_LOG_TARGET, "Streaming channel warm-up: ✅ ok（结果已缓存）");
    else
        log_info(APP_LOG_TARGET, "Streaming channel warm-up: 跳过（{}）", r.error().message);
}

}  // namespace ql::transcription
