#pragma once
// Pure pieces of speech output: the request body, the reply's content type, the error text
// of a refused request and the file name proposed when saving audio.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ql::tts {

struct TtsArgs {
    std::string text{};
    std::optional<std::string> voice{};
    std::optional<std::string> model{};
    std::optional<std::string> instructions{};
    std::optional<std::string> language{};
};

// The `model` argument when it holds anything but white space, else the configured model.
std::string effective_model(const std::optional<std::string>& model, const std::string& configured);

// The JSON body of the synthesis call; `input` is the trimmed text.
nlohmann::json build_tts_body(const TtsArgs& args, const std::string& model);

// The request log line's fields after "🔊 TTS 合成请求: ".
std::string request_log_text(const TtsArgs& args, const std::string& model);

// The header value when it is present and only visible ASCII and tabs, else "audio/mpeg".
std::string reply_content_type(const std::optional<std::string>& header);

std::string audio_extension_for_mime(std::string_view mime);

// "message: detail", "detail", "message" or nothing, from a JSON error body.
std::optional<std::string> extract_error_message(std::string_view body);

// The name the save dialog proposes: only the last path component of `suggested`, with the
// extension of `mime` unless it already ends with it.
std::string proposed_audio_name(std::string_view suggested, std::string_view mime);

}  // namespace ql::tts
