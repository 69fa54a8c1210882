/*
 * Sends a text to a chat-completions service, reads the reply as a stream of server-sent events
 * and returns the cleaned translation. translate_via_remote copies the shared config, checks
 * direction, address, credential and transport, and builds one request before it waits for the
 * semaphore's single permit. Holding that permit, it runs one Attempt after another; each feeds
 * the received bytes to a line reader, joins the content pieces and turns the stream's end into
 * text or an error. A retryable error, or an output that is empty after cleaning, leads to a pause
 * and a new attempt until max_retries is used up.
 */
#include "translation/remote_translation.h"

#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "common/log.h"
#include "net/http_client.h"
#include "net/sse_line_reader.h"
#include "net/stream_http.h"
#include "runtime/fair_semaphore.h"
#include "shared/ids.h"
#include "shared/text_utils.h"
#include "database/repositories/remote_credential.h"
#include "shared/remote_service.h"
#include "translation/llm_prompt.h"
#include "translation/translation_plan.h"
#include "translation/unicode_scan.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::translation {
namespace {

constexpr const char* LOG_TARGET = "app_lib::translation::remote";
using Json = nlohmann::json;
using End = net::StreamOutcome::End;
using std::chrono::milliseconds;

// Guards the stored config. The reference from remote_translation_stored_config may only be used
// while this is held; outside callers get a copy.
std::mutex remote_translation_config_mutex;
RemoteTranslateConfig& remote_translation_stored_config() {
    static RemoteTranslateConfig c;
    return c;
}

// One permit for the whole process, shared by live and free-text calls alike.
runtime::FairSemaphore& remote_semaphore() {
    static runtime::FairSemaphore s(1);
    return s;
}

Error stream_error(std::string cause) {
    return keyed_error(ErrorKind::Network, message_keys::REMOTE_TRANSLATE_STREAM, {{"error", std::move(cause)}});
}

// "15" for whole seconds, else "0.25".
std::string seconds_text(milliseconds ms) {
    if (ms.count() % 1000 == 0) return fmt::format("{}", ms.count() / 1000);
    return fmt::format("{}", static_cast<double>(ms.count()) / 1000.0);
}
double seconds_since(const runtime::Clock& clock, runtime::TimePoint from) {
    return std::chrono::duration<double>(clock.now() - from).count();
}

// Searched as plain substrings of the error message, so rewording a message can change whether it
// is retried. "(HTTP 5" is left open to cover the whole class, such as "(HTTP 503", while "(HTTP
// 429" covers that status alone.
const std::vector<std::string_view> RETRY_MARKERS{"too_many_jobs",  "(HTTP 429",      "(HTTP 5",     "远程翻译请求失败",
                                                  "远程翻译请求超时", "远程翻译流错误", "远程翻译超时"};
bool retryable(const std::string& error) {
    for (auto m : RETRY_MARKERS)
        if (error.find(m) != std::string::npos) return true;
    return false;
}

// The content of one data payload, when it carries a string.
std::optional<std::string> chunk_content(std::string_view payload) {
    // A payload that does not parse or has another shape yields nullopt, so the caller skips it
    // and the stream goes on.
    Json j = ql::json::parse_or_discarded<Json>(payload);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto choices = j.find("choices");
    // The emptiness test must stay ahead of the [0] below, which does no bounds check of its own.
    if (choices == j.end() || !choices->is_array() || choices->empty()) return std::nullopt;
    const Json& first = (*choices)[0];
    if (!first.is_object()) return std::nullopt;
    auto delta = first.find("delta");
    if (delta == first.end() || !delta->is_object()) return std::nullopt;
    auto content = delta->find("content");
    if (content == delta->end() || !content->is_string()) return std::nullopt;
    return content->get<std::string>();
}

// One try at the request. It holds references to the caller's locals, so it must not outlive the
// loop step that creates it.
struct Attempt {
    const net::StreamRequest& request;
    const RemoteTranslateConfig& config;
    const std::string& request_id;
    const TokenSink* sink;
    const runtime::Clock& clock;

    // The raw output, or the attempt's error text.
    Result<std::string> run() {
        const auto started = clock.now();
        log_info(LOG_TARGET, "➡️ 远程翻译请求[{}] 阶段=sent（等待响应头，上限 {}s）", request_id,
                 seconds_text(config.header_wait));
        // Local to the run, so a retry starts with empty output and never joins its text to that
        // of a failed attempt.
        std::string output;
        bool done = false;
        bool too_long = false;
        bool head_logged = false;
        net::SseLineReader reader(config.max_line);
        auto log_head = [&](int status) {
            if (head_logged) return;
            head_logged = true;
            log_info(LOG_TARGET, "⬅️ 远程翻译请求[{}] 阶段=headers（HTTP {}，{:.2f}s）", request_id,
                     net::status_with_reason(status), seconds_since(clock, started));
        };
        auto on_line = [&](std::string_view raw) {
            // Decoded per line and not per chunk, so a multi-byte character split between two
            // chunks is whole again before invalid bytes are replaced.
            const std::string decoded = shared::utf8_lossy(raw);
            const std::string_view line = trim(decoded);
            // Other event-stream lines, such as "event:" or blank separators, are skipped. "data:"
            // is 5 bytes long, hence substr(5); the trim accepts it with or without a blank after
            // the colon.
            if (line.size() < 5 || !line.starts_with("data:")) return net::SseLineReader::Next::Continue;
            const std::string_view payload = trim(line.substr(5));
            if (payload.empty()) return net::SseLineReader::Next::Continue;
            if (payload == "[DONE]") {
                done = true;
                return net::SseLineReader::Next::Stop;
            }
            if (auto piece = chunk_content(payload)) {
                output += *piece;
                // Both the pointer and the callable may be empty. The sink gets raw pieces as they
                // arrive, before the cleaning that the returned text goes through.
                if (sink && *sink) (*sink)(*piece);
            }
            return net::SseLineReader::Next::Continue;
        };
        const auto out = net::stream_request(request, {.on_chunk = [&](std::string_view bytes) {
                                                           // Returning false ends the request. That happens
                                                           // after [DONE] and after an overlong line, and both
                                                           // end as Stopped, so `done` and `too_long` are kept
                                                           // to tell them apart below.
                                                           const auto r = reader.feed(bytes, on_line);
                                                           too_long = r == net::SseLineReader::Outcome::LineTooLong;
                                                           return r == net::SseLineReader::Outcome::Continue;
                                                       }});
        const int status = out.head.status;
        if (status != 0) log_head(status);
        // Comes before the switch so that a refused request is reported by its HTTP status even if
        // reading its body then failed or timed out. Status 0 means no response head arrived.
        if (status != 0 && (status < 200 || status > 299)) {
            const std::string body = net::body_text({status, out.head.content_type, out.error_body});
            const std::string shown = net::status_with_reason(status);
            log_warn(LOG_TARGET, "⚠️ 远程翻译失败：HTTP {}，耗时 {:.2f}s，响应前 200 字: {}", shown,
                     seconds_since(clock, started), first_chars(body, 200));
            return keyed_error(ErrorKind::Network, message_keys::REMOTE_TRANSLATE_HTTP, {{"error", shown}, {"message", body}});
        }
        switch (out.end) {
            // A stream that closes without [DONE] is still accepted; whatever was collected,
            // possibly nothing, goes on to the cleaning step.
            case End::Finished:
            case End::Cancelled: return output;
            case End::Stopped:
                if (done) return output;
                if (too_long)
                    return stream_error(fmt::format("a stream line is longer than {} bytes", config.max_line));
                return output;
            case End::NotSent: return keyed_error(ErrorKind::Network, message_keys::REMOTE_TRANSLATE_FAILED, {{"error", out.error}});
            case End::HeadTimedOut:
                return keyed_error(ErrorKind::Network, message_keys::REMOTE_TRANSLATE_HEADER_TIMEOUT,
                                   {{"s", seconds_text(config.header_wait)}});
            case End::ReadFailed: return stream_error(out.error);
            case End::IdleTimedOut:
                return keyed_error(ErrorKind::Network, message_keys::REMOTE_TRANSLATE_IDLE_TIMEOUT, {{"s", seconds_text(config.idle_wait)}});
            case End::TimedOut: {
                // The overall limit can strike in two phases: with status 0 nothing had been
                // answered and the request counts as failed, otherwise the stream broke off. A
                // limit of 15000 ms reads "operation timed out after 15 s".
                const auto limit = request.limits.whole.value_or(milliseconds{0});
                const std::string why = fmt::format("operation timed out after {} s", seconds_text(limit));
                if (status == 0) return keyed_error(ErrorKind::Network, message_keys::REMOTE_TRANSLATE_FAILED, {{"error", why}});
                return stream_error(why);
            }
        }
        return stream_error("unknown stream outcome");
    }
};

}  // namespace

void set_remote_translate_config(RemoteTranslateConfig config) {
    std::lock_guard lock(remote_translation_config_mutex);
    remote_translation_stored_config() = std::move(config);
}

RemoteTranslateConfig remote_translate_config() {
    std::lock_guard lock(remote_translation_config_mutex);
    return remote_translation_stored_config();
}

Result<RemoteTranslation> translate_via_remote(const std::string& text, const std::string& direction, bool asr_mode,
                                               std::uint32_t max_retries, const TokenSink* sink) {
    // A snapshot for the whole call: a config set meanwhile, even between two retries, takes
    // effect with the next call.
    const RemoteTranslateConfig config = remote_translate_config();
    const runtime::Clock& clock = config.clock ? *config.clock : runtime::system_clock();

    // Preparation: a failure here takes no permit and sends nothing.
    auto langs = parse_translation_direction(direction);
    if (!langs) return keyed_error(ErrorKind::InvalidInput, message_keys::UNSUPPORTED_DIRECTION, {{"name", direction}});
    const auto& [source, target] = *langs;
    const auto base = shared::remote_service_api_base();
    if (!base) return keyed_error(ErrorKind::InvalidInput, message_keys::REMOTE_NO_ADDRESS, {});
    const std::string url = *base + "/chat/completions";
    auto credential = database::remote_service_credential();
    if (!credential) return std::move(credential).error();
    // A plain-http peer other than the loopback is refused here rather than after a wait for
    // the permit and three back-offs.
    if (auto ok = net::check_request_transport(url, !credential->empty()); !ok)
        return Error{ErrorKind::InvalidInput, ok.error().message};
    const std::string prompt = build_translation_prompt(text, source, target, asr_mode);
    std::string model = shared::remote_translate_model();
    if (model.empty()) model = "remote";
    const std::string session_id = shared::current_session_id();
    // Created once, before the loop, so every retry carries the same id in its header and log
    // lines.
    const std::string request_id = shared::new_request_id();
    const std::size_t chars = char_count(text);
    log_info(LOG_TARGET, "🌐 远程翻译请求[{}]：{} → {}（{} 字，asr_mode={}，模型={}）阶段=queued", request_id, source,
             target, chars, asr_mode, model);
    const auto call_start = clock.now();

    Json body;  // keys in ascending byte order
    body["feature"] = "translate";
    body["max_tokens"] = llm_max_tokens(text);
    body["messages"] = Json::array({{{"content", prompt}, {"role", "user"}}});
    body["model"] = model;
    body["source_lang"] = source;
    body["source_text"] = text;
    body["stream"] = true;
    body["target_lang"] = target;
    body["temperature"] = 0.3;

    net::StreamRequest request{.method = "POST", .url = url};
    // An empty credential is valid and sends no Authorization header at all.
    if (!credential->empty()) request.credential_headers.emplace_back("Authorization", "Bearer " + *credential);
    request.headers = {{"x-zel-session", session_id},
                       {"x-zel-request-id", request_id},
                       {"Content-Type", "application/json"}};
    request.body = ql::json::dump(body);
    request.limits.head = config.header_wait;
    request.limits.between_chunks = config.idle_wait;
    // This limit belongs to the request and so starts anew with each attempt; waiting for the
    // permit and pausing between attempts do not count towards it.
    request.limits.whole = asr_mode ? config.live_limit : config.free_text_limit;
    request.clock = config.clock;
    request.max_error_body = config.max_error_body;
    request.pin_to_loopback = config.pin_to_loopback;

    // Admission: one call at a time, in arrival order, held through every retry.
    const auto queued_at = clock.now();
    // Since the permit is kept during the pauses too, a call that is retrying also delays those
    // queued behind it.
    auto permit = remote_semaphore().acquire();
    const auto waited = std::chrono::duration_cast<milliseconds>(clock.now() - queued_at);
    if (waited >= config.queue_warning)
        log_warn(LOG_TARGET, "⏳ 远程翻译请求[{}] 排队等待 {}ms（信号量 1 许可被占用）", request_id, waited.count());

    auto back_off = [&](std::uint32_t counter) {
        // Counters past the end stay at the last entry: with three delays, counters 0, 1 and 2
        // take one each, and 3 or more repeat the third. The list must not be empty, as size() - 1
        // would wrap around.
        const milliseconds delay = config.backoff[std::min<std::size_t>(counter, config.backoff.size() - 1)];
        return delay;
    };
    auto pause = [&](milliseconds delay) {
        // A configured sleep replaces the real wait, just as a configured clock replaces the
        // system's.
        if (config.sleep) config.sleep(delay);
        else std::this_thread::sleep_for(delay);
    };

    // Counts the retries made, errors and empty results together: max_retries of 2 allows three
    // attempts in all.
    std::uint32_t counter = 0;
    for (;;) {
        Attempt attempt{request, config, request_id, sink, clock};
        auto raw = attempt.run();
        if (!raw) {
            const std::string& error = raw.error().message;
            if (counter < max_retries && retryable(error)) {
                // Taken before the increment, so the first retry uses delay entry 0 while the log
                // calls it number 1.
                const milliseconds delay = back_off(counter);
                ++counter;
                log_warn(LOG_TARGET, "远程翻译失败（可重试），{}ms 后第 {}/{} 次重试: {}", delay.count(), counter,
                         max_retries, error);
                pause(delay);
                continue;
            }
            // Reached with retries left as well, when the error matches no marker.
            return std::move(raw).error();
        }
        std::string cleaned = clean_llm_translation(*raw, source, target);
        // Trimmed only for the test; the text is returned as the cleaning left it.
        if (!trim(cleaned).empty()) {
            log_info(LOG_TARGET, "✅ 远程翻译完成[{}]：耗时 {:.2f}s（{} 字）", request_id,
                     seconds_since(clock, call_start), char_count(cleaned));
            return RemoteTranslation{std::move(cleaned), false};
        }
        // Separates the two kinds of empty result: true when the service sent text that the
        // cleaning removed entirely, false when it sent nothing but white space or nothing at all.
        const bool produced = !trim(*raw).empty();
        if (counter < max_retries) {
            const milliseconds delay = back_off(counter);
            ++counter;
            log_warn(LOG_TARGET, "翻译清洗后为空（{}），{}ms 后第 {}/{} 次重试", produced ? "上游输出为回声/非目标语言" : "上游未产出",
                     delay.count(), counter, max_retries);
            pause(delay);
            continue;
        }
        log_info(LOG_TARGET, "✅ 远程翻译完成[{}]：耗时 {:.2f}s（空结果，将按失败处理）", request_id,
                 seconds_since(clock, call_start));
        // Running out of retries on empty output is returned as a value, not as an error, so the
        // caller has to check for an empty text; the second member tells it which kind of empty
        // this was.
        return RemoteTranslation{"", produced};
    }
}

}  // namespace ql::translation
