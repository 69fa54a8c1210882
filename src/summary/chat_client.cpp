/*
 * Sends one prompt as a streaming HTTP POST and turns the server-sent lines that come back into
 * text pieces and a final answer. stream_chat_request builds the address, headers and body for the
 * protocol, then blocks in net::stream_request, which hands each chunk to a StreamState. That
 * state cuts chunks into lines, passes each data line to the gateway or the direct parser, counts
 * the text against a cap and calls the caller's functions. Once the transfer ends, the HTTP status
 * is judged first, then the way the stream ended, and the result is an answer or a keyed error
 * worded for that route.
 */
#include "summary/chat_client.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json.h"
#include "net/http_client.h"
#include "shared/ids.h"
#include "shared/text_utils.h"
#include "database/repositories/remote_credential.h"
#include "shared/remote_service.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::summary {
namespace {

using Json = nlohmann::json;
using End = net::StreamOutcome::End;

// The errors a failure becomes, by request kind: one key for sending or waiting for the head,
// one for reading the body.
struct Wording {
    // These are references, so the specs must live as long as the two constants below that bind
    // them.
    const MessageKeySpec& not_sent;
    const MessageKeySpec& stream;
    // Besides the wording of idle errors, this flag selects the parser for data lines in
    // StreamState::line.
    bool gateway;

    // The cause is renamed to "error" whatever it was called before, so that both message keys can
    // rely on that one argument name.
    Error worded(bool in_stream, MessageArg cause) const {
        cause.name = "error";
        return keyed_error(ErrorKind::Network, in_stream ? stream : not_sent, {std::move(cause)});
    }
};
constexpr Wording GATEWAY_WORDING{message_keys::SUMMARY_REQUEST_FAILED, message_keys::SUMMARY_STREAM_ERROR, true};
constexpr Wording DIRECT_WORDING{message_keys::CHAT_NETWORK_ERROR, message_keys::CHAT_STREAM_INTERRUPTED, false};

// A cause that is the transport's own words (curl's), shown as they came.
MessageArg transport_cause(std::string text) { return {"error", std::move(text)}; }

// Fractions survive the conversion: 1500 ms becomes "1.5".
std::string seconds(std::chrono::milliseconds ms) { return fmt::format("{}", static_cast<double>(ms.count()) / 1000.0); }

Error idle_error(const Wording& w, std::chrono::milliseconds limit) {
    if (w.gateway) return keyed_error(ErrorKind::Network, message_keys::SUMMARY_IDLE_TIMEOUT, {{"s", seconds(limit)}});
    return keyed_error(ErrorKind::Network, message_keys::CHAT_NO_DATA, {{"s", seconds(limit)}});
}

// Accepts null and non-objects and answers null, so lookups can be chained without checks in
// between: member(member(choice, "delta"), "content") is null if any link is missing. The pointer
// leads into the parsed document and is valid only while that lives.
const Json* member(const Json* j, const char* key) {
    if (!j || !j->is_object()) return nullptr;
    auto it = j->find(key);
    return it == j->end() ? nullptr : &*it;
}
// The emptiness check must come before the index, because nlohmann's const operator[] does not
// check the range.
const Json* first_choice(const Json& j) {
    const Json* choices = member(&j, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return nullptr;
    return &(*choices)[0];
}
bool is_string(const Json* j, std::string_view value) { return j && j->is_string() && j->get_ref<const std::string&>() == value; }
const std::string* non_empty_string(const Json* j) {
    if (!j || !j->is_string() || j->get_ref<const std::string&>().empty()) return nullptr;
    return &j->get_ref<const std::string&>();
}

// The body has three shapes. "gateway" adds the feature field, "openai" is the plain form, and any
// other protocol is treated as Anthropic-style, where the temperature is sent only if the caller
// gave one. The other two fall back to the default temperature.
std::string request_body(const SummaryApiConfig& config, const std::string& prompt, std::optional<std::uint32_t> max_tokens,
                         std::optional<float> temperature) {
    // ordered_json keeps the keys in the order they are inserted, so the order of these statements
    // is the order in the sent text.
    nlohmann::ordered_json body;
    const bool gateway = config.protocol == "gateway";
    if (gateway) body["feature"] = "summary";
    body["max_tokens"] = max_tokens.value_or(DEFAULT_MAX_TOKENS);
    body["messages"] = nlohmann::ordered_json::array({{{"content", prompt}, {"role", "user"}}});
    body["model"] = config.model;
    body["stream"] = true;
    const bool anthropic = !gateway && config.protocol != "openai";
    if (!anthropic || temperature) body["temperature"] = json::f32_wide(temperature.value_or(DEFAULT_TEMPERATURE));
    return json::dump(body);
}

// What one data line does to the call.
enum class Step { Continue, Done, Fail };

// Lives for one request and refers to the caller's config and callbacks without owning them. The
// first five members are filled by position in stream_chat_request, so their order matters.
struct StreamState {
    const SummaryApiConfig& config;
    const PieceFn& on_token;
    const PieceFn& on_thinking;
    const Wording& wording;
    std::size_t max_answer;
    std::string buffer{};
    ChatAnswer answer{};
    Error failure{};
    std::size_t received = 0;  // answer and reasoning bytes so far

    // Counts a piece against the cap before anyone sees it; false when it would pass it.
    bool admit(const std::string& piece) {
        // The cap itself is allowed: with a cap of 10 and 8 bytes received, a piece of 2 passes
        // and a piece of 3 fails. A refused piece reaches neither the answer nor a callback.
        received += piece.size();
        if (received <= max_answer) return true;
        constexpr std::size_t mib = 1024 * 1024;
        // Whole mebibytes are shown as such, so 4194304 reads "4 MiB"; any other cap, such as
        // 1000, reads "1000 bytes".
        const std::string cap = max_answer % mib == 0 ? fmt::format("{} MiB", max_answer / mib)
                                                      : fmt::format("{} bytes", max_answer);
        failure = wording.worded(true, {"error", keyed_error(ErrorKind::Network, message_keys::CHAT_ANSWER_TOO_LONG, {{"size", cap}})});
        return false;
    }

    Step gateway_data(std::string_view data) {
        if (data.empty()) return Step::Continue;
        // Must be tested before parsing: [DONE] is not valid JSON and would be skipped as an
        // unreadable line, leaving the stream open.
        if (data == "[DONE]") return Step::Done;
        Json j = ql::json::parse_or_discarded<Json>(data);
        if (j.is_discarded()) return Step::Continue;
        const Json* choice = first_choice(j);
        if (!choice) return Step::Continue;
        // Only noted here. The same event may still carry text, and the stream goes on until
        // [DONE] or the end of the body.
        if (is_string(member(choice, "finish_reason"), "length")) answer.truncated = true;
        const Json* delta = member(choice, "delta");
        // Reasoning text goes to its callback only and never into the answer. Without a callback
        // it is ignored and does not count towards the cap.
        if (const auto* thinking = non_empty_string(member(delta, "reasoning_content")); thinking && on_thinking) {
            if (!admit(*thinking)) return Step::Fail;
            on_thinking(*thinking);
        }
        if (const Json* content = member(delta, "content"); content && content->is_string()) {
            const auto& piece = content->get_ref<const std::string&>();
            if (!admit(piece)) return Step::Fail;
            answer.text += piece;
            // Called without a check, unlike on_thinking, so on_token must hold a function: an
            // empty std::function throws when called.
            on_token(piece);
        }
        return Step::Continue;
    }

    Step direct_data(std::string_view data) {
        auto event = parse_provider_stream_event(data, config.protocol == "openai");
        switch (event.kind) {
            case ProviderStreamEvent::Kind::Error:
                // The parser has already worded this error, so it is passed on without the route's
                // wording around it.
                failure = std::move(event.error);
                return Step::Fail;
            case ProviderStreamEvent::Kind::Done: return Step::Done;
            case ProviderStreamEvent::Kind::Text:
                if (!admit(event.text)) return Step::Fail;
                // Or-ed in, so a truncation seen once is not undone by later events that do not
                // mention it.
                answer.truncated |= event.truncated;
                answer.text += event.text;
                on_token(event.text);
                return Step::Continue;
            case ProviderStreamEvent::Kind::Skip: answer.truncated |= event.truncated; return Step::Continue;
        }
        return Step::Continue;
    }

    // Decoding works on a whole line, not on a chunk. A multi-byte character split between two
    // chunks is therefore complete again before invalid bytes are replaced.
    Step line(std::string_view raw) {
        const std::string decoded = shared::utf8_lossy(raw);
        const std::string_view line = shared::trim_unicode_whitespace(decoded);
        // Other lines of an event stream, such as "event: ..." and the blank separators, carry
        // nothing needed here and are skipped.
        if (line.size() < 5 || !line.starts_with("data:")) return Step::Continue;
        const std::string_view data = shared::trim_unicode_whitespace(line.substr(5));
        return wording.gateway ? gateway_data(data) : direct_data(data);
    }

    // Complete lines leave the buffer as they are read; the tail waits for the next chunk.
    Step chunk(std::string_view bytes) {
        // For example, "data: a\ndata: b" handles the first line and keeps "data: b" until a later
        // chunk brings its newline.
        buffer.append(bytes);
        std::size_t from = 0;
        Step step = Step::Continue;
        for (;;) {
            const auto nl = buffer.find('\n', from);
            if (nl == std::string::npos) break;
            step = line(std::string_view(buffer).substr(from, nl + 1 - from));
            // Advanced before the check below, so the line that ended the stream is removed from
            // the buffer as well.
            from = nl + 1;
            if (step != Step::Continue) break;
        }
        // The views handed to line() point into the buffer, so it is changed only after the loop.
        // One erase for all lines also avoids moving the rest once per line.
        buffer.erase(0, from);
        // What is measured is the unfinished tail. Without this limit a service that never sends a
        // newline would grow the buffer without end.
        if (step == Step::Continue && buffer.size() > MAX_STREAM_LINE) {
            failure = wording.worded(true, {"error", keyed_error(ErrorKind::Network, message_keys::CHAT_LINE_TOO_LONG, {})});
            return Step::Fail;
        }
        return step;
    }
};

}  // namespace

ChatStreamLimits default_chat_limits(std::string_view protocol) {
    if (protocol == "gateway") return {.head = GATEWAY_IDLE_LIMIT, .between_chunks = GATEWAY_IDLE_LIMIT};
    return {.head = DIRECT_IDLE_LIMIT, .between_chunks = DIRECT_IDLE_LIMIT};
}

// Callers append a path that starts with "/", so "host/v1//" must become "host/v1" to avoid
// doubled slashes. An endpoint made only of slashes becomes empty.
std::string provider_api_base(const SummaryApiConfig& config) {
    std::string base = config.endpoint;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

void apply_provider_auth(net::StreamRequest& request, const SummaryApiConfig& config) {
    if (config.protocol == "anthropic") {
        request.credential_headers.emplace_back("x-api-key", config.apiKey);
        request.headers.emplace_back("anthropic-version", "2023-06-01");
    } else if (!config.apiKey.empty()) {
        request.credential_headers.emplace_back("Authorization", "Bearer " + config.apiKey);
    }
}

net::StreamLimits build_provider_client(std::optional<std::chrono::milliseconds> overall) {
    return {.connect = PROVIDER_CONNECT_TIMEOUT, .whole = overall};
}

// Text that is not JSON yields the default Skip event, so a stray line does not end the stream.
// Errors are looked for before the two styles part, since both use the same "error" member.
ProviderStreamEvent parse_provider_stream_event(std::string_view data, bool openai_style) {
    using Kind = ProviderStreamEvent::Kind;
    if (openai_style && data == "[DONE]") return {Kind::Done};
    Json j = ql::json::parse_or_discarded<Json>(data);
    if (j.is_discarded()) return {};
    // An explicit "error": null counts as no error.
    if (const Json* error = member(&j, "error"); error && !error->is_null()) {
        // An error that is a bare string or has no text message gives null here, and the generic
        // unknown-error text is used instead.
        const Json* message = member(error, "message");
        MessageArg said = message && message->is_string()
                              ? MessageArg{"message", message->get<std::string>()}
                              : MessageArg{"message", keyed_error(ErrorKind::Network, message_keys::CHAT_UNKNOWN_PROVIDER_ERROR, {})};
        Error failed = keyed_error(ErrorKind::Network, message_keys::CHAT_PROVIDER_ERROR, {std::move(said)});
        // The message is copied into `text` before `failed` is moved away on the next line; the
        // order must stay.
        ProviderStreamEvent out{Kind::Error, failed.message};
        out.error = std::move(failed);
        return out;
    }
    if (openai_style) {
        const Json* choice = first_choice(j);
        // `choice` may be null, which the helpers accept. An event with no text still returns its
        // truncated flag, because the finishing event often has an empty delta.
        const bool truncated = is_string(member(choice, "finish_reason"), "length");
        if (const auto* piece = non_empty_string(member(member(choice, "delta"), "content")))
            return {Kind::Text, *piece, truncated};
        return {Kind::Skip, {}, truncated};
    }
    const Json* type = member(&j, "type");
    if (is_string(type, "message_stop")) return {Kind::Done};
    if (is_string(type, "message_delta"))
        return {Kind::Skip, {}, is_string(member(member(&j, "delta"), "stop_reason"), "max_tokens")};
    // Block deltas without a non-empty "text" string fall through to Skip.
    if (is_string(type, "content_block_delta"))
        if (const auto* piece = non_empty_string(member(member(&j, "delta"), "text"))) return {Kind::Text, *piece};
    return {};
}

std::size_t char_count(std::string_view utf8) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting all other bytes counts
    // characters: "é" is two bytes and adds 1.
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

std::string truncate_for_log(std::string_view text) {
    const std::string_view trimmed = shared::trim_unicode_whitespace(text);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if ((static_cast<unsigned char>(trimmed[i]) & 0xC0) == 0x80) continue;
        // Cuts just before the first byte of character 301, so a multi-byte character is not
        // split. A text of exactly 300 characters never gets here and comes back whole.
        if (chars == 300) return std::string(trimmed.substr(0, i)) + "…";
        ++chars;
    }
    return std::string(trimmed);
}

Result<ChatAnswer> stream_chat_request(const SummaryApiConfig& config, const std::string& prompt,
                                       std::optional<std::uint32_t> max_tokens, std::optional<float> temperature,
                                       const std::atomic<bool>& cancel_flag, const PieceFn& on_token,
                                       const PieceFn& on_thinking, std::optional<ChatStreamLimits> limits_arg) {
    const bool gateway = config.protocol == "gateway";
    const Wording& wording = gateway ? GATEWAY_WORDING : DIRECT_WORDING;
    const ChatStreamLimits limits = limits_arg.value_or(default_chat_limits(config.protocol));
    auto fail = [](std::string text) { return Error{ErrorKind::Network, std::move(text)}; };

    net::StreamRequest request{.method = "POST"};
    if (gateway) {
        auto base = shared::remote_service_api_base();
        // A missing address or an unreadable credential ends the call before anything is sent.
        if (!base) return keyed_error(ErrorKind::Network, message_keys::REMOTE_NO_ADDRESS, {});
        request.url = *base + "/chat/completions";
        auto credential = database::remote_service_credential();
        // Keeps the message and its key but changes the kind to Network.
        if (!credential) return Error{ErrorKind::Network, std::move(credential.error().message), std::move(credential.error().key)};
        if (!credential->empty()) request.credential_headers.emplace_back("Authorization", "Bearer " + *credential);
        // This assignment replaces the whole header list, so Content-Type has to be added after
        // it.
        request.headers = {{"x-zel-session", shared::current_session_id()},
                           {"x-zel-request-id", shared::new_request_id()}};
    } else {
        request.url = provider_api_base(config) + (config.protocol == "openai" ? "/chat/completions" : "/v1/messages");
        apply_provider_auth(request, config);
        request.limits.connect = PROVIDER_CONNECT_TIMEOUT;
    }
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = request_body(config, prompt, max_tokens, temperature);
    request.limits.head = limits.head;
    request.limits.between_chunks = limits.between_chunks;
    request.limits.whole = limits.whole;
    request.cancel = &cancel_flag;
    request.clock = limits.clock;

    StreamState state{config, on_token, on_thinking, wording, limits.max_answer};
    Step last = Step::Continue;
    const auto out = net::stream_request(request, {.on_chunk = [&](std::string_view bytes) {
                                                       last = state.chunk(bytes);
                                                       // Anything but Continue asks the transport to stop.
                                                       // `last` remembers whether that was a normal end or
                                                       // a failure, which the outcome alone does not tell.
                                                       return last == Step::Continue;
                                                   }});

    const bool got_head = out.head.status != 0;
    const bool ok_status = out.head.status >= 200 && out.head.status <= 299;
    // Comes before the switch on the outcome, so a refusal such as 401 is reported as that status
    // however the reading of its body ended.
    if (got_head && !ok_status) {
        net::HttpResponse response{out.head.status, out.head.content_type, out.error_body};
        const std::string body = net::body_text(response);
        if (gateway)
            return keyed_error(ErrorKind::Network, message_keys::SUMMARY_HTTP,
                               {{"error", net::status_with_reason(out.head.status)}, {"message", body}});
        // A direct service's body is cut to 300 characters for the message; the gateway's is shown
        // in full.
        return keyed_error(ErrorKind::Network, message_keys::CHAT_HTTP,
                           {{"status", std::to_string(out.head.status)}, {"message", truncate_for_log(body)}});
    }
    switch (out.end) {
        case End::Finished: return std::move(state.answer);
        case End::Stopped:
            // Stopped means our own callback ended the stream: Fail has left its reason in
            // state.failure, while Done is a complete answer.
            if (last == Step::Fail) return std::move(state.failure);
            return std::move(state.answer);
        // Any truncation noted so far is dropped, because here the caller cut the text short, not
        // the service.
        case End::Cancelled: return ChatAnswer{std::move(state.answer.text), false};
        case End::NotSent: return wording.worded(false, transport_cause(out.error));
        case End::HeadTimedOut:
            if (gateway) return idle_error(wording, limits.head);
            return keyed_error(ErrorKind::Network, message_keys::CHAT_NO_RESPONSE, {{"s", seconds(limits.head)}});
        case End::ReadFailed: return wording.worded(true, transport_cause(out.error));
        case End::IdleTimedOut: return idle_error(wording, limits.between_chunks);
        case End::TimedOut: {
            const Error why = keyed_error(ErrorKind::Network, message_keys::CHAT_REQUEST_TOO_LONG,
                                          {{"s", seconds(limits.whole.value_or(std::chrono::milliseconds{0}))}});
            // The overall deadline can pass before or after the head arrives, and got_head picks
            // the matching message key.
            return wording.worded(got_head, {"error", why});
        }
    }
    return fail("unknown stream outcome");
}

}  // namespace ql::summary
