#include "transcription/remote_asr_provider.h"

#include "common/log.h"
#include "transcription/task_handle.h"
#include "net/http_client.h"
#include "shared/ids.h"
#include "shared/recognition_texts.h"
#include "transcription/remote_asr_wire.h"
#include "database/repositories/remote_credential.h"
#include "shared/remote_service.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::transcription {
namespace {

constexpr const char* LOG_TARGET = "app_lib::audio::transcription::remote_asr_provider";

std::string without_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

// Counted and cut by code points; the text came out of the JSON parser, so it is valid UTF-8.
std::size_t code_point_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}
std::string_view first_code_points(std::string_view s, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == count) return s.substr(0, i);
    }
    return s;
}
std::string_view last_code_points(std::string_view s, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = s.size(); i-- > 0;) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && ++seen == count) return s.substr(i);
    }
    return s;
}

}  // namespace

RemoteAsrProvider::RemoteAsrProvider(std::string endpoint, std::string model)
    : endpoint_(without_trailing_slashes(endpoint)), model_(std::move(model)) {}

TranscribeOutcome RemoteAsrProvider::transcribe(std::vector<float> samples, std::optional<std::string> language) {
    const auto base = shared::remote_service_api_base();
    if (!base) return engine_failed(keyed_error(ErrorKind::InvalidInput, message_keys::REMOTE_NO_ADDRESS, {}));
    auto credential = database::remote_service_credential();
    if (!credential) return engine_failed(credential.error());

    net::HttpRequest request{
        .method = "POST",
        .url = *base + "/audio/transcriptions",
        .bearer_credential = std::move(*credential),
        .headers = {{"x-zel-session", shared::current_session_id()},
                    {"x-zel-request-id", shared::new_request_id()}},
        .timeout = REMOTE_ASR_REQUEST_TIMEOUT,
        .max_body_bytes = REMOTE_ASR_MAX_ANSWER_BYTES,
        // A task the stop gave up on leaves its request at once instead of waiting it out.
        .cancelled = [] { return task_given_up(); },
    };
    request.form.push_back({.name = "model", .data = model_});
    // Encoded while curl sends it: no half-megabyte buffer filled and freed per piece.
    request.form.push_back({.name = "file",
                            .file_name = "audio.wav",
                            .content_type = "audio/wav",
                            .write = [&samples](std::size_t offset,
                                                std::span<char> out) { write_wav_pcm16_range(samples, offset, out); },
                            .size = wav_pcm16_size(samples.size())});
    if (language && !language->empty() && *language != "auto")
        request.form.push_back({.name = "language", .data = *language});

    auto response = net::send(request);
    if (!response)
        return engine_failed(keyed_error(ErrorKind::Network, message_keys::REMOTE_ASR_FAILED, {{"error", response.error()}}));
    if (!response->success()) {
        const std::string body = net::body_text(*response);
        MessageArg said{"message", body};
        if (net::is_credential_refusal(response->status))
            said = body.empty() ? MessageArg{"message", keyed_error(ErrorKind::Network, message_keys::CREDENTIAL_REFUSED_TEXT, {})}
                                : MessageArg{"message", keyed_error(ErrorKind::Network, message_keys::CREDENTIAL_REFUSED_SAID,
                                                                    {{"message", body}})};
        return engine_failed(keyed_error(ErrorKind::Network, message_keys::REMOTE_ASR_HTTP,
                                         {{"error", net::status_with_reason(response->status)}, std::move(said)}));
    }
    auto answer = net::body_json(*response);
    if (!answer)
        return engine_failed(keyed_error(ErrorKind::InvalidInput, message_keys::REMOTE_ASR_PARSE, {{"error", answer.error()}}));

    TranscriptionResult result = parse_remote_asr_answer(*answer);
    for (const auto& w : result.warnings) log_warn(LOG_TARGET, "⚠️ 远程 ASR 上游告警: {}", w);
    log_info(LOG_TARGET, "📝 远程 ASR 响应 (model={}): text={} 字 utterances={} 段 | 首: {} | 尾: {}", model_,
             code_point_count(result.text), result.segments.size(), first_code_points(result.text, 60),
             last_code_points(result.text, 40));
    return result;
}

bool names_credential_refusal(std::string_view text) {
    return text.find(net::CREDENTIAL_REFUSED) != std::string_view::npos;
}

bool RemoteAsrProvider::is_available() { return shared::remote_endpoint_configured(); }

std::string_view RemoteAsrProvider::name() const { return shared::REMOTE_ASR_PROVIDER_NAME; }

void RemoteAsrProvider::set_audio_context(const AudioContext& context) {
    std::lock_guard lock(context_mutex_);
    context_ = context;
}

std::optional<AudioContext> RemoteAsrProvider::audio_context() const {
    std::lock_guard lock(context_mutex_);
    return context_;
}

std::shared_ptr<RemoteAsrProvider> create_remote_asr_provider(std::string endpoint, std::string model) {
    return std::make_shared<RemoteAsrProvider>(std::move(endpoint), std::move(model));
}

bool check_remote_asr_health(std::string_view endpoint) {
    auto response = net::send({.url = without_trailing_slashes(endpoint) + "/health",
                               .timeout = REMOTE_ASR_HEALTH_TIMEOUT});
    return response && response->success();
}

}  // namespace ql::transcription
