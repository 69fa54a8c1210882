/*
 * Sends text to the remote service's speech endpoint and returns the audio as base64, and writes
 * such base64 audio to a file the user picks. Synthesis checks the settings and the text, streams
 * the reply into memory under a size cap, then sorts failures by how far the exchange got. Saving
 * decodes first, asks for a path next and writes last. The two share no state: the audio passes
 * between them only through the caller.
 */
#include "tts/speech_output.h"

#include <sodium.h>

#include <filesystem>
#include <system_error>

#include "shared/remote_switch.h"
#include "common/log.h"
#include "net/stream_http.h"
#include "platform_base/fs/atomic_file.h"
#include "shared/ids.h"
#include "database/repositories/remote_credential.h"
#include "shared/remote_service.h"
#include "common/keyed_error.h"
#include "common/message_keys.h"

namespace ql::tts {
namespace {

constexpr const char* LOG_TARGET = "app_lib::tts";
constexpr platform::shell::FilterNames SAVED_AUDIO_NAMES{"Audio", "音频", "音訊", "오디오", "音声", "Audio"};
constexpr platform::shell::FilterNames SAVE_AUDIO_TITLES{"Save Audio", "保存音频", "儲存音訊", "오디오 저장", "音声を保存",
                                                         "保存音频"};

std::string to_base64(const std::string& bytes) {
    // The encoded length counts a terminating NUL: 3 bytes need 4 characters plus 1, so 5 are
    // allocated and the resize below leaves 4.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

Result<std::string> from_base64(const std::string& text) {
    // Four characters carry at most three bytes; the extra 3 covers the remainder that the integer
    // division drops. For 8 characters this gives 9 bytes, of which at most 6 are used.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // With an end pointer given, sodium reports success even when it stops at a foreign character,
    // so the end must also be compared with the end of the text. No characters are ignored, so a
    // line break inside the text fails too.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return Error{ErrorKind::InvalidInput, "invalid base64 input"};
    out.resize(len);
    return out;
}


}  // namespace

Result<nlohmann::ordered_json> tts_synthesize(const TtsArgs& args, const TtsConfig& config) {
    if (!shared::remote_enabled_flag().load() || !shared::remote_endpoint_configured())
        return keyed_error(ErrorKind::Unsupported, message_keys::REMOTE_OFF_FOR_TTS, {});
    const auto base = shared::remote_service_api_base();
    if (!base) return keyed_error(ErrorKind::InvalidInput, message_keys::REMOTE_NO_ADDRESS, {});
    const auto body = build_tts_body(args, effective_model(args.model, shared::remote_tts_model()));
    // build_tts_body always sets input, so the lookup finds a string. Blank text ends here, before
    // the credential is read or anything is sent.
    if (body["input"].get<std::string>().empty()) return keyed_error(ErrorKind::InvalidInput, message_keys::TTS_TEXT_EMPTY, {});
    // The model is absent from the body when neither the caller nor the settings name one; the log
    // line then shows its own placeholder.
    const auto model = body.contains("model") ? body["model"].get<std::string>() : std::string();
    log_info(LOG_TARGET, "🔊 TTS 合成请求: {}", request_log_text(args, model));

    // Started before the credential lookup, so the logged duration includes it.
    const auto started = std::chrono::steady_clock::now();
    auto credential = database::remote_service_credential();
    if (!credential) return std::move(credential).error();
    const std::string session = shared::current_session_id();
    net::StreamRequest request{
        .method = "POST",
        .url = *base + "/audio/speech",
        .headers = {{"x-zel-session", session},
                    {"x-zel-request-id", shared::new_request_id()},
                    {"Content-Type", "application/json"}},
        .body = body.dump(),
        .limits = {.whole = config.timeout},
    };
    // An empty credential is not an error: the request then goes out without an Authorization
    // header.
    if (!credential->empty()) request.credential_headers = {{"Authorization", "Bearer " + *credential}};
    std::string audio;
    bool too_large = false;
    const auto outcome = net::stream_request(request, {.on_chunk = [&](std::string_view chunk) {
        // Checked before appending, so the buffer never grows past the limit; a reply of exactly
        // the limit is still accepted. The flag lets the read failure below name the size as its
        // cause.
        if (audio.size() + chunk.size() > config.max_reply_bytes) {
            too_large = true;
            return false;
        }
        audio.append(chunk);
        return true;
    }});

    using End = net::StreamOutcome::End;
    const int status = outcome.head.status;
    const bool answered = status != 0;
    // A zero status means that no reply head arrived. These cases are reported as a failed
    // request, apart from a reply that broke off later, and must come before the status range
    // test, which would otherwise report HTTP 0.
    if (!answered || outcome.end == End::NotSent || outcome.end == End::HeadTimedOut ||
        (outcome.end == End::TimedOut && !answered)) {
        const std::string why = outcome.error.empty() ? "no reply within the time limit" : outcome.error;
        log_warn(LOG_TARGET, "❌ TTS 请求失败: {}", why);
        return keyed_error(ErrorKind::Network, message_keys::TTS_REQUEST_FAILED, {{"error", why}});
    }
    // Tested before the end of the stream, so a refusal whose body was cut short still reports its
    // HTTP status. When the body holds no JSON message, its raw text is shown instead.
    if (status < 200 || status > 299) {
        std::string text = outcome.error_body;
        const auto message = extract_error_message(text).value_or(text);
        log_warn(LOG_TARGET, "❌ TTS 失败 (HTTP {}): {}", status, message);
        return keyed_error(ErrorKind::Network, message_keys::TTS_HTTP, {{"error", std::to_string(status)}, {"message", message}});
    }
    // The status was a success but the body is incomplete, so the partial audio is dropped. The
    // size limit is asked about first, since in that case the callback itself ended the transfer.
    if (outcome.end != End::Finished) {
        std::string why = too_large ? fmt::format("reply larger than {} bytes", config.max_reply_bytes)
                          : outcome.end == End::TimedOut || outcome.end == End::IdleTimedOut
                              ? std::string("timed out while reading the reply")
                              : outcome.error;
        log_warn(LOG_TARGET, "❌ TTS 响应读取失败: {}", why);
        return keyed_error(ErrorKind::Network, message_keys::TTS_READ_FAILED, {{"error", why}});
    }
    if (audio.empty()) {
        log_warn(LOG_TARGET, "❌ TTS 返回了空音频 (HTTP {})", status);
        return keyed_error(ErrorKind::Network, message_keys::TTS_EMPTY_AUDIO, {});
    }
    const auto content_type =
        reply_content_type(outcome.head.content_type.empty() ? std::nullopt
                                                             : std::optional<std::string>(outcome.head.content_type));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    log_info(LOG_TARGET, "✅ TTS 合成成功: {} 字节 / {} / 用时 {}ms", audio.size(), content_type, ms);
    nlohmann::ordered_json result;
    // Base64 adds about a third: 64 MiB of audio becomes roughly 85 MiB of text in the result.
    result["audio_base64"] = to_base64(audio);
    result["content_type"] = content_type;
    return result;
}

platform::shell::FileDialogRequest speech_audio_save_request(std::string proposed_name, std::string extension,
                                                             std::string_view lang) {
    using platform::shell::FileDialogRequest;
    return {FileDialogRequest::Mode::SaveFile, platform::shell::filter_name_in(SAVED_AUDIO_NAMES, lang),
            {std::move(extension)}, std::move(proposed_name), platform::shell::filter_name_in(SAVE_AUDIO_TITLES, lang), std::string(lang)};
}

std::optional<std::string> pick_speech_audio_save_path(std::string proposed_name, std::string extension,
                                                       std::string_view lang) {
    return platform::shell::present_file_dialog(
        speech_audio_save_request(std::move(proposed_name), std::move(extension), lang));
}

Result<std::optional<std::string>> save_tts_audio(const std::string& audio_base64, const std::string& suggested_name,
                                                  const std::string& mime, std::string_view lang) {
    // Decoding and the empty check come before the dialog, so the user is not asked for a place to
    // store audio that cannot be written.
    auto audio = from_base64(audio_base64);
    if (!audio) return keyed_error(ErrorKind::InvalidInput, message_keys::AUDIO_DECODE_FAILED, {{"error", audio.error()}});
    if (audio->empty()) return keyed_error(ErrorKind::InvalidInput, message_keys::AUDIO_EMPTY, {});
    const auto ext = audio_extension_for_mime(mime);
    const auto chosen = pick_speech_audio_save_path(proposed_audio_name(suggested_name, mime), ext, lang);
    // A cancelled dialog is a success without a value, which callers must tell apart from an
    // error.
    if (!chosen) return std::optional<std::string>{};
    const std::filesystem::path path(*chosen);
    // A relative path would resolve against the process's working directory, so it is refused
    // before any folder is created.
    if (!path.is_absolute()) return keyed_error(ErrorKind::InvalidInput, message_keys::NOT_LOCAL_PATH, {});
    std::error_code ec;
    // Folders that already exist raise no error here; only a real failure sets the code.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return keyed_error(ErrorKind::Io, message_keys::CREATE_DIR_FAILED, {{"error", ec.message()}});
    if (auto written = platform_base::fs::write_file_atomic(path, *audio); !written)
        return keyed_error(ErrorKind::Io, message_keys::WRITE_AUDIO_FAILED, {{"error", written.error()}});
    log_info(LOG_TARGET, "TTS 音频已保存到 {}", path.string());
    return std::optional<std::string>(path.string());
}

}  // namespace ql::tts
