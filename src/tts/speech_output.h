#pragma once
// Reading text aloud through the remote service's speech synthesis, and saving the audio it
// returns through the save dialog. Both block the calling thread (commands run them on the
// blocking pool).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/shell/file_dialogs.h"
#include "tts/tts_format.h"

namespace ql::tts {

struct TtsConfig {
    std::chrono::milliseconds timeout{120'000};       // the whole exchange
    std::size_t max_reply_bytes = 64u * 1024 * 1024;  // audio travels in memory and as base64
};

// {"audio_base64", "content_type"}, or the error text for the page.
Result<nlohmann::ordered_json> tts_synthesize(const TtsArgs& args, const TtsConfig& config = {});

// The save dialog for `proposed_name`, offering its one extension; the filter is named in `lang`.
platform::shell::FileDialogRequest speech_audio_save_request(std::string proposed_name, std::string extension,
                                                             std::string_view lang = {});
std::optional<std::string> pick_speech_audio_save_path(std::string proposed_name, std::string extension,
                                                       std::string_view lang = {});

// The written file's path; none when the user cancelled the dialog. `lang`: the asking page's
// interface language, in which the dialog names its filter.
Result<std::optional<std::string>> save_tts_audio(const std::string& audio_base64, const std::string& suggested_name,
                                                  const std::string& mime, std::string_view lang = {});

}  // namespace ql::tts
