/*
 * Converts between the streaming session's data and its outside forms: float samples become 16 kHz
 * PCM bytes, JSON text frames become StreamingMessage values, and session outcomes become
 * application events. An error frame is parsed first, then its code and message can go to the
 * classifier, which sorts it into billing, config or param, or none of these. The event functions
 * each build a payload and pass it through one local helper, which drops it once the task is given
 * up and swallows send failures. Nothing here keeps state between calls.
 */
#include "transcription/streaming_messages.h"

#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.h"
#include "dispatch/app_handle.h"
#include "audio_processing/resampler.h"
#include "common/log.h"
#include "transcription/task_handle.h"
#include "shared/emitters.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::transcription {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::transcription::remote_asr_streaming_provider";
constexpr std::uint32_t MESSAGE_STREAM_RATE = 16000;

// The service's words for a refused credential, and its other refusals of the session.
constexpr std::string_view CONFIG_PHRASES[] = {"鉴权失败", "账号已停用", "未知 ASR 模型", "已下架", "暂不可用", "不是流式"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Changes only A-Z, so the bytes of multi-byte UTF-8 characters pass through unharmed.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The catch-all covers only the send itself; callers build their payloads before the call, outside
// this protection.
void emit(dispatch::AppHandle& app, std::string_view event, const nlohmann::ordered_json& payload) {
    if (task_given_up()) return;  // the stop gave this session up
    try {
        app.events().emit(event, payload);
    } catch (...) {
        // a failed event send changes nothing for the session
    }
}

// A missing key and a value of another type both give an empty string, so callers cannot tell them
// apart from a present but empty one.
std::string string_key(const nlohmann::ordered_json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Returns two bytes per sample, low byte first. Empty input and a failed resampling both give an
// empty string.
std::string resample_to_16k(std::span<const float> samples, std::uint32_t sample_rate) {
    std::vector<float> converted;
    if (sample_rate != MESSAGE_STREAM_RATE && !samples.empty()) {
        auto r = audio_processing::resample_audio(samples, sample_rate, MESSAGE_STREAM_RATE);
        if (!r) return {};
        converted = std::move(*r);
        // The span now views `converted`, which is declared outside this block so that it outlives
        // the loop below.
        samples = converted;
    }
    std::string bytes(samples.size() * 2, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float s = samples[i];
        std::int16_t v = 0;
        // NaN passes through clamp unchanged and has no valid integer conversion, so it becomes
        // silence. Infinities clamp to full scale.
        if (!std::isnan(s)) {
            const float scaled = std::clamp(std::clamp(s, -1.0f, 1.0f) * 32767.0f, -32768.0f, 32767.0f);
            // The cast truncates toward zero: 0.5 scales to 16383.5, becomes 16383 (0x3FFF) and is
            // written as FF 3F.
            v = static_cast<std::int16_t>(scaled);
        }
        const auto u = static_cast<std::uint16_t>(v);
        bytes[2 * i] = static_cast<char>(u & 0xff);
        bytes[2 * i + 1] = static_cast<char>(u >> 8);
    }
    return bytes;
}

// A non-empty code decides alone; the message is searched only when the code is empty. Matching by
// message can set several flags at once, whereas a known code sets exactly one.
GatewayErrorClass classify_gateway_error(std::string_view model, std::string_view code, std::string_view message) {
    if (code == "billing") return {.billing = true};
    if (code == "config") return {.config = true};
    if (code == "param") return {.param = true};
    // An unlisted code sets no flag even if the message holds one of the known phrases.
    if (!code.empty()) {
        log_debug(LOG_TARGET, "网关错误 code={} 非终结类，保持重连", code);
        return {};
    }
    GatewayErrorClass c;
    c.billing = contains(message, "积分不足");
    for (auto phrase : CONFIG_PHRASES) c.config = c.config || contains(message, phrase);
    // Only models ending in "-realtime" can get this flag from the message. Lowering the case lets
    // "Language" match too.
    c.param = model.ends_with("-realtime") && (contains(lower_ascii(message), "language") || contains(message, "参数"));
    return c;
}

// Gives nullopt for malformed JSON or a top-level value that is not an object. Fields of the wrong
// type are treated as absent instead of rejecting the frame.
std::optional<StreamingMessage> parse_streaming_message(std::string_view frame) {
    auto json = ql::json::parse_or_discarded<nlohmann::ordered_json>(frame);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    StreamingMessage m;
    m.type = string_key(json, "type");
    m.text = string_key(json, "text");
    m.code = string_key(json, "code");
    m.message = string_key(json, "message");
    if (auto it = json.find("up_ok"); it != json.end() && it->is_boolean()) m.up_ok = it->get<bool>();
    if (auto it = json.find("up_idle_ms"); it != json.end()) {
        // The library counts unsigned values as integers too, and parses non-negative numbers as
        // unsigned: -1 is taken here, 1500 in the next branch. That branch skips values above the
        // signed maximum, and a fraction such as 1.5 matches neither.
        if (it->is_number_integer() && !it->is_number_unsigned()) m.up_idle_ms = it->get<std::int64_t>();
        else if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
            m.up_idle_ms = static_cast<std::int64_t>(it->get<std::uint64_t>());
    }
    return m;
}

void emit_transcription_status(dispatch::AppHandle& app, bool running, std::string_view reason) {
    nlohmann::ordered_json payload;
    payload["running"] = running;
    payload["reason"] = reason;
    emit(app, "transcription-status", payload);
}

// `attempts` and both flags go only to the log; the event payload is the same whatever they hold.
void emit_reconnect_failed(dispatch::AppHandle& app, std::uint32_t attempts, bool ever_connected, bool input_closed) {
    log_warn(LOG_TARGET, "远程流式 ASR 放弃重连（已失败 {} 次，ever_connected={} channel_closed={}）", attempts,
             ever_connected, input_closed);
    nlohmann::ordered_json payload;
    payload["error"] = "remote_asr_reconnect_failed";
    payload["userMessage"] = message_keys::RECONNECT_FAILED.text;
    payload["actionable"] = true;
    payload["userMessageKey"] = message_json(keyed_message(message_keys::RECONNECT_FAILED, {}));
    emit(app, "transcription-error", payload);
}

void emit_audio_feed_dead(dispatch::AppHandle& app) {
    nlohmann::ordered_json payload;
    payload["error"] = "remote_asr_audio_feed_dead";
    payload["userMessage"] = message_keys::CAPTURE_STALLED.text;
    payload["actionable"] = true;
    payload["userMessageKey"] = message_json(keyed_message(message_keys::CAPTURE_STALLED, {}));
    emit(app, "transcription-error", payload);
}

// `error` reaches the page unchanged in the payload, while the text meant for the user is fixed.
void emit_credential_refused(dispatch::AppHandle& app, std::string_view error) {
    nlohmann::ordered_json payload;
    payload["error"] = error;
    payload["userMessage"] = CREDENTIAL_REFUSED_USER_MESSAGE;
    payload["actionable"] = true;
    payload["userMessageKey"] = message_json(keyed_message(message_keys::ASR_CREDENTIAL_REFUSED, {}));
    emit(app, "transcription-error", payload);
}

void emit_streaming_warning(dispatch::AppHandle& app, std::string_view code, std::string_view message) {
    emit(app, "transcription-warning", shared::transcription_warning_payload(code, message));
}

// Uses the same event name as the function above, but the payload is a bare JSON string, so a
// listener has to handle that form.
void emit_streaming_warning_text(dispatch::AppHandle& app, std::string_view text) {
    emit(app, "transcription-warning", nlohmann::ordered_json(std::string(text)));
}

}  // namespace ql::transcription
